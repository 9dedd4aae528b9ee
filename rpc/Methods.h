// The API methods: what each does with the registries and the host once the dispatcher has checked the request, and
// the exact JSON text of its result. Each returns that text (empty: nothing to answer now) or throws
// JSONERROR; the dispatcher (Json_main) puts them in its method table.
#pragma once
#include <cstdint>
#include <string>

#include "rpc/Json_main.h"

namespace rpc {

// The methods' own error codes.
inline constexpr int32_t kNoAddressError = -1001;
inline constexpr int32_t kAlreadyConnectedError = -1002;
inline constexpr int32_t kNotInChatError = -1005;
inline constexpr int32_t kNotInChannelError = -1007;
inline constexpr int32_t kNoImageError = -1008;
inline constexpr int32_t kNotChannelMemberError = -32001;
inline constexpr int32_t kAddressConnectionsError = -1010;  // conn_init past the limit of the client's address
inline constexpr int32_t kConnectionsFullError = -1011;     // conn_init past the limit of all connections

// ---- Connection and account methods ----
std::u16string ConnInit(const MethodCall& call);
std::u16string CheckConnId(const MethodCall& call);
std::u16string ConnClose(const MethodCall& call);
std::u16string UserConnect(const MethodCall& call);
std::u16string UserReg(const MethodCall& call);
std::u16string GetAuthState(const MethodCall& call);
std::u16string GetActions(const MethodCall& call);
std::u16string UserDisconnect(const MethodCall& call);
std::u16string GetOwnUserName(const MethodCall& call);

// ---- Chat methods (the connection's user is in the chat) ----
std::u16string SendPublicMess(const MethodCall& call);
std::u16string GetChnlsList(const MethodCall& call);
std::u16string GetChnlUsers(const MethodCall& call);
std::u16string GetOnlineUsers(const MethodCall& call);
std::u16string GetUserChannels(const MethodCall& call);
std::u16string GetImage(const MethodCall& call);
std::u16string ChannelConnect(const MethodCall& call);
std::u16string ChannelDisconnect(const MethodCall& call);

// ---- The API's description ----
// rpc.discover: the OpenRPC document of the API (docs/openrpc.json), as compact JSON.
std::u16string RpcDiscover(const MethodCall& call);

}  // namespace rpc
