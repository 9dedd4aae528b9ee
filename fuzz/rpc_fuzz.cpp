// Fuzzes the whole request road of the JSON-RPC layer: every input is handled as an HTTP body and as a raw TCP
// message, with the registries started. Any reply must be valid JSON. Every input is also a text that the JSON
// writer puts into a request as a string value: the request reader must give back that very text (round trip). The text
// "@C" in an input stands for the id of a standing connection whose user is in the chat and "@D" for one without a
// user, so that inputs reach the checks and methods behind the connection lookup.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/Json_writer.h"
#include "nlohmann/json.hpp"
#include "platform/Text.h"
#include "rpc/Json_main.h"
#include "rpc/Json_reader.h"
#include "state/Auth_queue.h"
#include "state/Channel_watchers.h"
#include "state/Channels.h"
#include "state/Connections.h"
#include "state/Connections_testing.h"
#include "state/Memberships.h"
#include "state/Online_users.h"
#include "state/Users.h"

namespace {

std::string g_in_chat_id;
std::string g_no_user_id;

std::string StandingConnection(const std::string& id, int32_t state) {
  const std::u16string wide = platform::AsciiToUtf16(id);
  if (!id.empty() && state::ConnectionIdExists(wide)) return id;
  const std::u16string fresh = state::AddConnection(u"fuzz", u"127.0.0.1", 0, false, state::kTransportHttp);
  if (state != state::kAuthNoUser) state::SetConnectionAuthState(state::SearchConnectionById(fresh), state);
  return platform::Utf16ToAscii(fresh);
}

std::string Substitute(std::string body) {
  for (const auto& [token, id] :
       {std::pair{std::string("@C"), &g_in_chat_id}, std::pair{std::string("@D"), &g_no_user_id}}) {
    for (size_t at = body.find(token); at != std::string::npos; at = body.find(token, at + id->size()))
      body.replace(at, token.size(), *id);
  }
  return body;
}

void CheckReply(const std::u16string& reply, const std::string& body, bool http) {
  if (reply.empty()) return;
  if (!nlohmann::json::accept(platform::Utf16ToUtf8(reply))) {
    std::fprintf(stderr, "invalid JSON reply (http=%d) to %zu bytes:\n%s\n", http ? 1 : 0, body.size(),
                 platform::Utf16ToUtf8(reply).c_str());
    std::abort();
  }
}

[[noreturn]] void RoundTripFailed(const char* what, const std::u16string& text, const std::u16string& request) {
  std::fprintf(stderr, "PROPERTY FAILED: a text written into a request %s\ntext: %s\nrequest: %s\n", what,
               platform::Utf16ToUtf8(text).c_str(), platform::Utf16ToUtf8(request).c_str());
  std::abort();
}

// The text as a string value in params, written by the JSON writer, read by the request reader.
void CheckJsonRoundTrip(const std::u16string& text) {
  std::u16string params = u"{";
  common::AppendJsonMember(params, u"text", text, true, false);
  params += u"}";
  std::u16string request = u"{\"jsonrpc\":\"2.0\",\"method\":\"send_message\",";
  common::AppendJsonMember(request, u"params", params, false, true);
  common::AppendJsonMember(request, u"id", u"1", false, false);
  request += u"}";
  try {
    const rpc::PreparedRequest prepared = rpc::PrepareRequestText(platform::Utf16ToUtf8(request), false);
    std::u16string_view remaining = prepared.text;
    const std::optional<std::u16string> object = rpc::CutNextObjectText(remaining, prepared.batch);
    if (!object) RoundTripFailed("has no object", text, request);
    const rpc::MapList members = rpc::ParseObjectMembers(*object);
    const rpc::MapList inner = rpc::ParseObjectMembers(rpc::GetMapValue(members, u"params"));
    const std::u16string raw = rpc::GetMapValue(inner, u"text");
    // The writer writes an empty text as null.
    if (text.empty()) {
      if (raw != u"null") RoundTripFailed("does not read as null", text, request);
      return;
    }
    std::u16string decoded;
    if (!rpc::DecodeJsonEscapes(raw, decoded)) RoundTripFailed("reads with an invalid escape", text, request);
    if (decoded != text) RoundTripFailed("reads back as another text", text, request);
    if (rpc::GetMapValue(members, u"id") != u"1") RoundTripFailed("loses the member after it", text, request);
  } catch (const rpc::JSONERROR& error) {
    RoundTripFailed("is refused by the reader", text, request + u"\nrefusal: " + error.data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  state::StartUsersRegistry();
  state::StartOnlineUsersRegistry();
  state::StartChannelsRegistry();
  state::StartMembershipsRegistry();
  state::StartWatchersRegistry();
  state::StartAuthQueue();
  state::StartConnectionsRegistry();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // conn_init adds a connection per call; keep the registry small.
  if (state::ConnectionsCount() > 256) state::test_seams::ClearConnections();
  g_in_chat_id = StandingConnection(g_in_chat_id, state::kAuthInChat);
  g_no_user_id = StandingConnection(g_no_user_id, state::kAuthNoUser);

  const std::string body = Substitute(std::string(reinterpret_cast<const char*>(data), size));
  for (const bool http : {true, false}) {
    const rpc::RequestingClient client{7, http ? u"10.1.2.3" : u""};
    CheckReply(rpc::HandleRequestText(body, client, http), body, http);
  }
  // Texts longer than the reader's string bound are refused on purpose; the writer's escapes may grow a text
  // six-fold.
  const std::u16string text = platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  if (text.size() * 6 < rpc::kMaxStringRounds) CheckJsonRoundTrip(text);
  return 0;
}
