// The API methods. They run on the listener threads, change the registries only through the registries' own
// operations (each locks for itself) and hold no lock across steps; chat lists are answered from copies, and the
// lists every client may ask for are kept between changes (rpc/List_replies.h).
#include "rpc/Methods.h"

#include <algorithm>
#include <stdexcept>

#include "common/Image_store.h"
#include "common/Text_utils.h"
#include "host/Cf_functions.h"
#include "rpc/Api_description.h"
#include "rpc/Json_writer.h"
#include "rpc/List_replies.h"
#include "state/Auth_queue.h"
#include "state/Channels.h"
#include "state/Connection_admission.h"
#include "state/Connections.h"
#include "state/Memberships.h"
#include "state/Online_users.h"

namespace rpc {
namespace {

constexpr char16_t kNoAddressErrorText[] = u"Can't determine your IP-address";
constexpr char16_t kAlreadyConnectedErrorText[] = u"You have already connected virtual user";
constexpr char16_t kNotInChannelErrorText[] = u"User isn't connected to this channel";
constexpr char16_t kNotChannelMemberErrorText[] =
    u"Virtual user is not connected to this channel. You must be in this channel to get it's members";
constexpr char16_t kNoImageErrorText[] = u"Image with such id doesn't exist";
constexpr char16_t kAddressConnectionsErrorText[] = u"Too many connections from your IP-address";
constexpr char16_t kConnectionsFullErrorText[] = u"Too many connections; try again later";

constexpr int32_t kInvalidParamsCode = -32602;

// A decimal number of at most 19 digits without sign (so that it fits in 63 bits); false for anything else.
bool ReadDecimal(const std::u16string& text, uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + static_cast<uint64_t>(c - u'0');
  }
  return true;
}

[[noreturn]] void ThrowInvalidValue(const MethodCall& call, std::u16string_view name) {
  throw JSONERROR{kInvalidParamsCode, u"Value of the " + std::u16string(name) + u" parameter is not valid",
                  call.request.id};
}

int32_t FlagValue(const std::u16string& flag) {
  return flag == u"1" ? 1 : 0;
}

// The name of the connection's virtual user as the online users registry has it.
std::u16string OnlineName(const MethodCall& call) {
  return state::GetOnlineUserName(state::GetConnectionUser(call.conn));
}

// user_connect and user_reg: the host is asked to log the virtual user in; its answer arrives as an event.
std::u16string ConnectUser(const MethodCall& call) {
  if (state::GetConnectionUserOnlineStatus(call.conn))
    throw JSONERROR{kAlreadyConnectedError, kAlreadyConnectedErrorText, call.request.id};
  const std::u16string& nick = call.Param(u"nick");
  state::AddAuthRequest(call.conn, nick);
  // Sends "user_auth_state" 8 before this request's reply.
  state::SetConnectionAuthState(call.conn, state::kAuthWaiting);
  host::ConnectVirtualUser(nick, state::GetConnectionIp(call.conn), call.Param(u"pass"));
  return u"null";
}

}  // namespace

// ---- Connection and account methods ------------------------------------------------------------------------------

std::u16string ConnInit(const MethodCall& call) {
  if (call.client.address.empty()) throw JSONERROR{kNoAddressError, kNoAddressErrorText, call.request.id};
  const std::u16string& app_name = call.Param(u"app_name");
  const state::AdmissionResult added =
      call.http ? state::AddConnectionWithinLimits(app_name, call.client.address, 0, false, state::kTransportHttp)
                : state::AddConnectionWithinLimits(app_name, call.client.address, call.client.socket, true,
                                                   state::kTransportTcp);
  if (added.admission == state::Admission::kAddressFull)
    throw JSONERROR{kAddressConnectionsError, kAddressConnectionsErrorText, call.request.id};
  if (added.admission == state::Admission::kRegistryFull)
    throw JSONERROR{kConnectionsFullError, kConnectionsFullErrorText, call.request.id};
  // The registry logs its own failure and answers no id: the client must not get an empty one.
  if (added.id.empty()) throw std::runtime_error("conn_init: no connection was added");
  return u"{\"conn_id\":" + QuoteJsonText(added.id) + u"}";
}

std::u16string CheckConnId(const MethodCall& call) {
  return state::ConnectionIdExists(call.Param(u"params")) ? u"true" : u"false";
}

std::u16string ConnClose(const MethodCall& call) {
  state::DeleteConnection(call.conn);
  return u"null";
}

std::u16string UserConnect(const MethodCall& call) {
  return ConnectUser(call);
}

std::u16string UserReg(const MethodCall& call) {
  // The chat server registers a new name at its first login; the sex is validated but has no host field.
  return ConnectUser(call);
}

std::u16string GetAuthState(const MethodCall& call) {
  return common::IntToText(state::GetConnectionAuthState(call.conn));
}

std::u16string GetActions(const MethodCall& call) {
  state::ActionsRequest request;
  request.socket = call.client.socket;
  const std::u16string& since = call.Param(u"since");
  const std::u16string& wait = call.Param(u"wait");
  if (!since.empty()) {
    if (!ReadDecimal(since, request.since)) ThrowInvalidValue(call, u"since");
    request.has_since = true;
  }
  // Resuming is for clients that hold a socket; over HTTP get_actions with since is the resume.
  request.resume = call.Param(u"resume") == u"1";
  if (request.resume && (call.http || !request.has_since)) ThrowInvalidValue(call, u"resume");
  if (!wait.empty()) {
    // Any decimal number of seconds: more than the longest wait, however many digits, is taken as the longest.
    if (wait.find_first_not_of(u"0123456789") != std::u16string::npos) ThrowInvalidValue(call, u"wait");
    uint64_t seconds = 0;
    for (const char16_t c : wait) {
      seconds = seconds * 10 + static_cast<uint64_t>(c - u'0');
      if (seconds >= static_cast<uint64_t>(state::kMaxPollWaitSeconds)) break;
    }
    request.wait_seconds = static_cast<int64_t>(std::min<uint64_t>(seconds, state::kMaxPollWaitSeconds));
  }
  {
    // The reply a parked request gets later (with since or wait, or an empty one when a newer get_actions
    // supersedes it): the one this call would give, with the actions in place of "[]".
    const std::u16string reply = BuildResultReply(u"[]", call.request.method_name, call.request.id);
    const size_t at = reply.find(u"\"result\":[]");
    request.reply_prefix = reply.substr(0, at + 9);
    request.reply_suffix = reply.substr(at + 11);
  }
  // Taking the kept actions and parking the request are one registry step, so an action routed in between is
  // either in this answer or answers the parked request.
  const state::ActionsAnswer answer = state::TakeActionsOrPark(call.conn, request);
  if (answer.kind == state::ActionsAnswer::kBadSince) ThrowInvalidValue(call, u"since");
  if (answer.kind == state::ActionsAnswer::kBadResume) ThrowInvalidValue(call, u"resume");
  return answer.kind == state::ActionsAnswer::kNow ? answer.actions : std::u16string();
}

std::u16string UserDisconnect(const MethodCall& call) {
  state::DisconnectUser(call.conn);
  return u"null";
}

std::u16string GetOwnUserName(const MethodCall& call) {
  return QuoteJsonText(state::GetConnectionUserName(call.conn));
}

// ---- Chat methods --------------------------------------------------------------------------------------------------

std::u16string SendPublicMess(const MethodCall& call) {
  const std::u16string name = OnlineName(call);
  const std::u16string& channel = call.Param(u"channel");
  if (!state::IsUserInChannel(name, channel))
    throw JSONERROR{kNotInChannelError, kNotInChannelErrorText, call.request.id};
  // The message comes back to every client in the channel as the host's message event.
  host::SendPublicMessage(name, FlagValue(call.Param(u"mode")), channel, call.Param(u"message"));
  return u"null";
}

std::u16string GetChnlsList(const MethodCall& call) {
  // Only the channels the connection's user is a member of, in registry order; else every visible channel, the
  // same text for every client until the channels change.
  if (call.Param(u"user_chnls") == u"1")
    return ChannelsResultOf(state::GetAllChannels(), state::GetUserChannels(OnlineName(call)));
  return VisibleChannelsResult();
}

std::u16string GetChnlUsers(const MethodCall& call) {
  const std::u16string& channel = call.Param(u"chnl_name");
  if (!state::IsUserInChannel(OnlineName(call), channel))
    throw JSONERROR{kNotChannelMemberError, kNotChannelMemberErrorText, call.request.id};
  return ChannelUsersResult(channel);
}

std::u16string GetOnlineUsers(const MethodCall&) {
  return OnlineUsersResult();
}

std::u16string GetUserChannels(const MethodCall& call) {
  const state::StringList channels = state::GetUserChannels(state::GetConnectionUserName(call.conn));
  if (channels.empty()) return u"null";
  return u"[" + JoinQuotedJson(channels) + u"]";
}

std::u16string GetImage(const MethodCall& call) {
  const std::u16string data = common::LoadImageBase64(call.Param(u"image_id"));
  if (data.empty()) throw JSONERROR{kNoImageError, kNoImageErrorText, call.request.id};
  return u"\"" + data + u"\"";
}

std::u16string ChannelConnect(const MethodCall& call) {
  // Whether the user may join, or already has, is the host's to decide; its answer arrives as an event.
  host::JoinChannel(state::GetConnectionUserName(call.conn), call.Param(u"channel"), FlagValue(call.Param(u"visible")),
                    FlagValue(call.Param(u"enter_type")));
  return u"null";
}

std::u16string ChannelDisconnect(const MethodCall& call) {
  host::LeaveChannel(state::GetConnectionUserName(call.conn), call.Param(u"channel"));
  return u"null";
}

// ---- The API's description -----------------------------------------------------------------------------------------

std::u16string RpcDiscover(const MethodCall&) {
  return std::u16string(ApiDescriptionText());
}

}  // namespace rpc
