// The JSON-RPC server proper: a complete request body in, the reply text out. Reads and checks each request
// object, finds its method in the fixed method table, makes the common checks (connection, in-chat state,
// parameters) and assembles the replies of all objects.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rpc/Json_reader.h"
#include "state/Refs.h"

namespace rpc {

// Who sent the request, as the transport knows it.
struct RequestingClient {
  uint32_t socket = 0;           // the client's socket as the registries keep it
  std::u16string address;        // the client's IP address text; empty when it could not be determined
  bool form_urlencoded = false;  // HTTP: the request's Content-Type is application/x-www-form-urlencoded
};

// 0: any text; 1: a flag, exactly "0" or "1"; 2: a signed 32-bit integer.
enum ParamKind : int32_t { kParamText = 0, kParamFlag = 1, kParamInteger = 2 };

// One of the method's own parameters, in the order they are read (the first failing one is reported).
struct MethodParam {
  const char16_t* name;
  bool required;
  const char16_t* default_value;  // u"" for none
  ParamKind kind;
};

// What a method handler receives from the dispatcher.
struct MethodCall {
  const PREQUEST& request;
  const RequestingClient& client;
  bool http;  // the request came through the HTTP listener
  // Methods 2 to 16: the request's connection, found, with its last action updated. None for 0, 1 and 17.
  state::ConnRef conn;
  // The method's own parameters, validated and with their JSON escapes decoded, in reading order.
  std::vector<std::pair<std::u16string, std::u16string>> params;

  // The value of one of the method's own parameters; the empty text for a name the method does not read.
  const std::u16string& Param(std::u16string_view name) const;
};

// Returns the method's result as JSON text (empty: nothing to answer now) or throws JSONERROR.
using MethodHandler = std::u16string (*)(const MethodCall& call);

struct MethodEntry {
  const char16_t* name;
  bool needs_in_chat;  // numbers 7 to 16: the connection's user must be in the chat (state 9)
  std::span<const MethodParam> params;
  MethodHandler handler;
};

inline constexpr int32_t kMethodCount = 18;
// The method table; the position is the method number. The last, rpc.discover, answers the API's description
// (rpc/Api_description.h): it names no connection and reads no parameter, so params may be left out.
std::span<const MethodEntry> MethodTable();
// The number of the first table name equal to name (exact, case-sensitive); -1 when there is none.
int32_t FindMethod(std::u16string_view name);

// Bounds of one request body's replies. The replies of a batch together stay within kMaxReplyBytes (UTF-8
// bytes): past it, each remaining object gets the error kReplyTooLargeError and is not run, so nothing larger is
// ever built. Those error replies are short (their id comes from the body) and may add kMaxReplyErrorsBytes at
// most (the objects after that get no reply), so the whole reply stays within the transport's bound on unsent output;
// the transport checks that the two agree. A batch has at most kMaxBatchRequests objects; past them, one
// kBatchTooLongError reply stands for the rest.
inline constexpr size_t kMaxReplyBytes = 6 * 1024 * 1024;
inline constexpr size_t kMaxReplyErrorsBytes = 1536 * 1024;  // what the error replies past the bound may add
inline constexpr int32_t kMaxBatchRequests = 256;
inline constexpr int32_t kReplyTooLargeError = -1012;
inline constexpr int32_t kBatchTooLongError = -1013;

// The whole request: body is what the listener received (the HTTP body, percent-encoded or not, or the raw TCP
// message); http is set for the HTTP listener, whose bodies are percent-decoded when BodyIsUrlEncoded says so. Returns
// the reply text (one reply bare, several in brackets, in object order), or the empty text when no object has anything
// to answer. Never throws.
std::u16string HandleRequestText(std::string_view body, const RequestingClient& client, bool http);

// Validates one object's members into a request; throws JSONERROR carrying the request's id text.
PREQUEST BuildRequest(const MapList& map);

// Runs the common checks and the method. A JSONERROR from anywhere inside carries the request's id; any other
// failure becomes -32603 "Unexpected server error".
std::u16string DispatchRequest(const PREQUEST& request, const RequestingClient& client, bool http);

// One parameter as text, its JSON escapes decoded. A missing or empty value throws -32602 "Parameter <name> does
// not exist or empty" when required, else gives the default (unchecked); a value that holds an invalid escape or
// does not fit its kind throws -32602 "Value of the <name> parameter is not valid".
std::u16string GetParam(const MapList& params, std::u16string_view name, bool required,
                        std::u16string_view default_value, ParamKind kind);

// HandleRequestText with the methods of the given table (of the same numbering): the road of every request, whichever
// table it is run with.
using Methods = std::array<MethodEntry, kMethodCount>;
std::u16string HandleRequestTextWith(const Methods& methods, std::string_view body, const RequestingClient& client,
                                     bool http);

}  // namespace rpc
