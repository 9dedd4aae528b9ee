// The request dispatcher: the method table, the per-object road (read, validate, check, run, reply) and the
// assembly of the reply text. Nothing is logged here: every refusal is an error reply.
#include "rpc/Json_main.h"

#include <array>
#include <map>

#include "common/Metrics.h"
#include "common/Text_utils.h"
#include "rpc/Json_writer.h"
#include "rpc/Methods.h"
#include "state/Connections.h"

namespace rpc {
namespace {

constexpr char16_t kVersionErrorText[] = u"JSON version member doesn't exists, or version is not 2.0";
constexpr char16_t kNoMethodErrorText[] = u"Method member doesn't exists in object";
constexpr char16_t kNoParamsErrorText[] = u"Params member doesn't exists in object";
constexpr char16_t kEmptyParamsErrorText[] = u"List of params is empty";
constexpr char16_t kUnknownConnErrorText[] = u"Such conn_id value does not exist";
constexpr char16_t kNotInChatErrorText[] = u"User isn't in chat";
constexpr char16_t kServerErrorText[] = u"Unexpected server error";
constexpr char16_t kParseExceptionText[] = u"Unexpected exception during JSON request parse";
constexpr char16_t kReplyTooLargeText[] = u"Replies of the batch exceed the size limit; request not run";
constexpr char16_t kBatchTooLongText[] = u"Too many requests in the batch; the rest are not run";

// Codes reserved by the JSON-RPC 2.0 specification.
constexpr int32_t kInvalidRequest = -32600;
constexpr int32_t kMethodNotFound = -32601;
constexpr int32_t kInvalidParams = -32602;
constexpr int32_t kInternalError = -32603;

// Row indexes in kMethodTable: these methods are exempt from the connection check by number, so
// moving their rows means changing these values too.
constexpr int32_t kConnInit = 0;
constexpr int32_t kCheckConnId = 1;
constexpr int32_t kRpcDiscover = 17;

// ---- The method table ----

constexpr MethodParam kConnInitParams[] = {{u"app_name", false, u"", kParamText}};
// BuildRequest files a params value that is neither object nor array under the name "params", and
// this entry reads it back from there.
constexpr MethodParam kCheckConnIdParams[] = {{u"params", true, u"", kParamText}};
// The order within a list decides which error a client sees, because reading stops at the first
// bad parameter: user_connect with neither value reports pass, not nick.
constexpr MethodParam kUserConnectParams[] = {{u"pass", true, u"", kParamText}, {u"nick", true, u"", kParamText}};
constexpr MethodParam kUserRegParams[] = {
    {u"sex", true, u"", kParamFlag}, {u"pass", true, u"", kParamText}, {u"nick", true, u"", kParamText}};
constexpr MethodParam kSendPublicMessParams[] = {
    {u"message", true, u"", kParamText}, {u"mode", false, u"0", kParamFlag}, {u"channel", true, u"", kParamText}};
constexpr MethodParam kGetChnlsListParams[] = {{u"user_chnls", false, u"0", kParamFlag}};
constexpr MethodParam kGetChnlUsersParams[] = {{u"chnl_name", true, u"", kParamText}};
constexpr MethodParam kGetImageParams[] = {{u"image_id", true, u"", kParamText}};
constexpr MethodParam kChannelConnectParams[] = {{u"enter_type", false, u"0", kParamFlag},
                                                 {u"visible", false, u"1", kParamFlag},
                                                 {u"channel", true, u"", kParamText}};
constexpr MethodParam kChannelDisconnectParams[] = {{u"channel", true, u"", kParamText}};
constexpr MethodParam kGetActionsParams[] = {
    {u"since", false, u"", kParamText}, {u"wait", false, u"", kParamText}, {u"resume", false, u"0", kParamFlag}};

// A row's position is its method number: FindMethod returns the index and DispatchUnguarded uses
// it to pick the row. The flag after the name makes DispatchUnguarded refuse the call unless the
// connection is in chat.
const std::array<MethodEntry, kMethodCount> kMethodTable = {{
    {u"conn_init", false, kConnInitParams, ConnInit},
    {u"check_conn_id", false, kCheckConnIdParams, CheckConnId},
    {u"conn_close", false, {}, ConnClose},
    {u"user_connect", false, kUserConnectParams, UserConnect},
    {u"user_reg", false, kUserRegParams, UserReg},
    {u"get_auth_state", false, {}, GetAuthState},
    {u"get_actions", false, kGetActionsParams, GetActions},
    {u"send_public_mess", true, kSendPublicMessParams, SendPublicMess},
    {u"get_chnls_list", true, kGetChnlsListParams, GetChnlsList},
    {u"get_chnl_users", true, kGetChnlUsersParams, GetChnlUsers},
    {u"get_online_users", true, {}, GetOnlineUsers},
    {u"get_user_channels", true, {}, GetUserChannels},
    {u"user_disconnect", true, {}, UserDisconnect},
    {u"get_image", true, kGetImageParams, GetImage},
    {u"channel_connect", true, kChannelConnectParams, ChannelConnect},
    {u"channel_disconnect", true, kChannelDisconnectParams, ChannelDisconnect},
    {u"get_own_user_name", true, {}, GetOwnUserName},
    {u"rpc.discover", false, {}, RpcDiscover},
}};

// Method numbers up to kMethodCount - 1 are passed to CountRequest, so a longer table needs at
// least as many counters.
static_assert(kMethodCount <= common::metrics::kCountedMethods);

std::u16string DispatchUnguarded(const Methods& methods, const PREQUEST& request, const RequestingClient& client,
                                 bool http) {
  // Counted before the checks below, so requests refused by them count as well. A number past the
  // table is passed as -1.
  common::metrics::CountRequest(request.method_number < kMethodCount ? request.method_number : -1);
  if (request.method_number < 0 || request.method_number >= kMethodCount)
    throw JSONERROR{kMethodNotFound, u"Method " + DecodedOrRaw(request.method_name) + u" doesn't exists", request.id};
  const MethodEntry& entry = methods[static_cast<size_t>(request.method_number)];
  MethodCall call{request, client, http, {}, {}};
  // conn_init, check_conn_id and rpc.discover name no connection of their own; every other method names an
  // existing one, and the connection and in-chat checks come before the method's own parameters. The registry
  // finds the connection, records the request as its last action and reads its state in one step.
  if (request.method_number != kConnInit && request.method_number != kCheckConnId &&
      request.method_number != kRpcDiscover) {
    const std::u16string conn_id = GetParam(request.params, u"conn_id", true, u"", kParamText);
    state::AdmittedRequest admitted = state::AdmitRequest(conn_id);
    if (!admitted.conn) throw JSONERROR{kInvalidParams, kUnknownConnErrorText, request.id};
    call.conn = std::move(admitted.conn);
    // The state tested is the one AdmitRequest returned together with the connection, not a second
    // reading that might differ by now.
    if (entry.needs_in_chat && admitted.auth_state != state::kAuthInChat)
      throw JSONERROR{kNotInChatError, kNotInChatErrorText, request.id};
  }
  // Values are gathered in table order, with defaults filled in for absent optional ones, so the
  // handler starts only when its whole list has been accepted.
  for (const MethodParam& param : entry.params)
    call.params.emplace_back(param.name,
                             GetParam(request.params, param.name, param.required, param.default_value, param.kind));
  return entry.handler(call);
}

std::u16string Dispatch(const Methods& methods, const PREQUEST& request, const RequestingClient& client, bool http) {
  try {
    return DispatchUnguarded(methods, request, client, http);
  } catch (const JSONERROR& e) {
    // GetParam does not know which request it serves and throws with an empty id. Rethrowing with
    // request.id lets the client match the error to its request.
    throw JSONERROR{e.code, e.data, request.id};
  } catch (...) {
    // Whatever a method lets escape becomes the request's own error reply, so the batch goes on.
    throw JSONERROR{kInternalError, kServerErrorText, request.id};
  }
}

// The size of the text in UTF-8, the form it is sent in: a unit below 0x80 takes one byte, below 0x800 two, a
// surrogate two (four for the pair), any other three. Written without branches, as it runs over every reply.
size_t Utf8Size(std::u16string_view text) {
  // Starts at one byte a unit and adds the rest: U+0416 gives 1 + 1 = 2, U+20AC gives 1 + 1 + 1 =
  // 3, and each half of a surrogate pair 1 + 1 + 1 - 1 = 2.
  size_t size = text.size();
  for (const char16_t c : text) {
    const size_t surrogate = static_cast<size_t>(c >= 0xD800) & static_cast<size_t>(c <= 0xDFFF);
    size += static_cast<size_t>(c >= 0x80) + static_cast<size_t>(c >= 0x800) - surrogate;
  }
  return size;
}

// The map is keyed by position in the batch, so replies come out in request order whatever gaps
// the numbers have. One reply goes out bare, without array brackets, and none gives an empty text.
// A single reply is moved out, so the map's contents are spent afterwards.
std::u16string AssembleReplies(std::map<int32_t, std::u16string>& replies) {
  if (replies.empty()) return {};
  if (replies.size() == 1) return std::move(replies.begin()->second);
  std::u16string text = u"[";
  bool first = true;
  for (const auto& [number, reply] : replies) {
    if (!first) text += u',';
    first = false;
    text += reply;
  }
  text += u']';
  return text;
}

}  // namespace

const std::u16string& MethodCall::Param(std::u16string_view name) const {
  // Static because the function returns a reference, which must outlive the call. A name that is
  // not in params yields this empty text instead of an error.
  static const std::u16string kNone;
  for (const auto& [param_name, value] : params)
    if (param_name == name) return value;
  return kNone;
}

std::span<const MethodEntry> MethodTable() {
  return kMethodTable;
}

// An exact, case-sensitive search; -1 means no such method, and BuildRequest tests for it before
// the number is used as an index.
int32_t FindMethod(std::u16string_view name) {
  for (int32_t i = 0; i < kMethodCount; ++i)
    if (name == kMethodTable[static_cast<size_t>(i)].name) return i;
  return -1;
}

// Looks up one parameter, decodes its JSON escapes and checks it against its kind. The result
// stays text even for flags and integers. Absent and empty count as the same: an error when
// required, the default otherwise.
std::u16string GetParam(const MapList& params, std::u16string_view name, bool required,
                        std::u16string_view default_value, ParamKind kind) {
  const std::u16string raw = GetMapValue(params, name);
  if (raw.empty()) {
    if (required)
      throw JSONERROR{kInvalidParams, u"Parameter " + std::u16string(name) + u" does not exist or empty", {}};
    // The default skips the checks below, so a table entry must itself hold a value its kind
    // allows.
    return std::u16string(default_value);
  }
  std::u16string value;
  bool valid = DecodeJsonEscapes(raw, value);
  if (valid && kind == kParamFlag) valid = value == u"0" || value == u"1";
  if (valid && kind == kParamInteger) {
    // Parsed into 64 bits so that the range test can see values just outside 32 bits: 2147483648
    // is one past INT32_MAX and is refused.
    int64_t number = 0;
    valid = common::TextToInt(value, number) && number >= INT32_MIN && number <= INT32_MAX;
  }
  if (!valid) throw JSONERROR{kInvalidParams, u"Value of the " + std::u16string(name) + u" parameter is not valid", {}};
  return value;
}

// Turns the members of one object into a request, or throws the first fault found: version,
// method, then params.
PREQUEST BuildRequest(const MapList& map) {
  PREQUEST request;
  // Read before the first check so that each refusal below can carry the id.
  request.id = GetMapValue(map, u"id");
  if (GetMapValue(map, u"jsonrpc") != u"2.0") throw JSONERROR{kInvalidRequest, kVersionErrorText, request.id};
  request.method_name = GetMapValue(map, u"method");
  request.method_number = FindMethod(request.method_name);
  // An empty name also gets -1 from FindMethod, so this test has to come first for a missing
  // method to get its own error.
  if (request.method_name.empty()) throw JSONERROR{kInvalidRequest, kNoMethodErrorText, request.id};
  if (request.method_number < 0)
    throw JSONERROR{kMethodNotFound, u"Method " + DecodedOrRaw(request.method_name) + u" doesn't exists", request.id};
  // OpenRPC clients ask rpc.discover without params; it reads none, so whatever is there is not looked at.
  if (request.method_number == kRpcDiscover) return request;
  const std::u16string params = GetMapValue(map, u"params");
  if (params.empty()) throw JSONERROR{kInvalidRequest, kNoParamsErrorText, request.id};
  if (params.front() == u'{' || params.front() == u'[') {
    std::u16string_view rest = params;
    request.params = ParseObjectMembers(ReadStructureText(rest));
  } else {
    request.params.emplace(u"params", params);
  }
  // Applies even when a method's parameters are all optional: conn_init needs at least one member
  // in params, though app_name may be left out.
  if (request.params.empty()) throw JSONERROR{kInvalidRequest, kEmptyParamsErrorText, request.id};
  return request;
}

std::u16string DispatchRequest(const PREQUEST& request, const RequestingClient& client, bool http) {
  return Dispatch(kMethodTable, request, client, http);
}

std::u16string HandleRequestText(std::string_view body, const RequestingClient& client, bool http) {
  return HandleRequestTextWith(kMethodTable, body, client, http);
}

// Answers a whole body, one object at a time. The innermost try turns a JSONERROR into that
// object's own reply and lets the loop go on; the middle one answers failures outside the objects;
// the outer one covers building the replies themselves.
std::u16string HandleRequestTextWith(const Methods& methods, std::string_view body, const RequestingClient& client,
                                     bool http) {
  std::map<int32_t, std::u16string> replies;
  try {
    try {
      const PreparedRequest prepared = PrepareRequestText(body, http && BodyIsUrlEncoded(body, client.form_urlencoded));
      // A view into prepared.text, so prepared has to stay alive and unchanged for the whole loop.
      std::u16string_view remaining = prepared.text;
      size_t reply_bytes = 0;
      bool over_bound = false;
      for (int32_t n = 0;; ++n) {
        try {
          if (n == kMaxBatchRequests) {
            // One more object is cut only to learn whether the batch goes on: exactly
            // kMaxBatchRequests objects get no error, while one more adds a single error reply for
            // all the rest.
            if (CutNextObjectText(remaining, prepared.batch))
              replies.emplace(n, BuildErrorReply(kBatchTooLongError, kBatchTooLongText, kIdBeforeRequest));
            break;
          }
          const std::optional<std::u16string> object = CutNextObjectText(remaining, prepared.batch);
          if (!object) break;
          const PREQUEST request = BuildRequest(ParseObjectMembers(*object));
          // Placed after BuildRequest so that the refusal carries the request's id, and before
          // Dispatch so that the method has no effect.
          if (over_bound) throw JSONERROR{kReplyTooLargeError, kReplyTooLargeText, request.id};
          const std::u16string result = Dispatch(methods, request, client, http);
          // A method with an empty result gets no reply, which leaves a gap in the numbering.
          if (result.empty()) continue;
          std::u16string reply = BuildResultReply(result, request.method_name, request.id);
          // A body of one request has no later reply to count for: its size in UTF-8 (at most three bytes a unit)
          // is worked out only when it could pass the bound.
          const bool single = !prepared.batch && reply.size() <= kMaxReplyBytes / 3;
          const size_t size = single ? reply.size() : Utf8Size(reply);
          if (reply_bytes + size > kMaxReplyBytes) {
            // Stays set for the rest of the batch, so a later request is refused even if its reply
            // would have been small enough to fit.
            over_bound = true;
            throw JSONERROR{kReplyTooLargeError, kReplyTooLargeText, request.id};
          }
          reply_bytes += size;
          replies.emplace(n, std::move(reply));
        } catch (const JSONERROR& e) {
          std::u16string reply = BuildErrorReply(e.code, e.data, e.id);
          // Error replies add to the same total but may run past kMaxReplyBytes by
          // kMaxReplyErrorsBytes. Beyond that the loop ends, and this error and the remaining
          // requests get no reply, which bounds the output of a batch made of failures.
          reply_bytes += Utf8Size(reply);
          if (reply_bytes > kMaxReplyBytes + kMaxReplyErrorsBytes) break;
          replies.emplace(n, std::move(reply));
        }
      }
    } catch (const JSONERROR& e) {
      // A body that PrepareRequestText rejects ends up here before any object was read, so there
      // is no request id to echo.
      replies.emplace(0, BuildErrorReply(e.code, e.data, kIdBeforeRequest));
    } catch (...) {
      // A failure outside every object (reading the body) is answered once, as the reader's own error.
      replies.emplace(0, BuildErrorReply(kInternalError, kParseExceptionText, kIdBeforeRequest));
    }
    return AssembleReplies(replies);
  } catch (...) {
    // Only running out of memory while writing the replies gets here; there is nothing sound left to send.
    return {};
  }
}

}  // namespace rpc
