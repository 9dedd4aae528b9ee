// The HTTP listener on port 9752: one JSON-RPC request per HTTP request, framed by Content-Length, with the
// client's address taken from X-Forwarded-For when the peer is a trusted proxy.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "net/Socket_utils.h"

namespace net {

inline constexpr uint16_t kHttpPort = 9752;

// True when port 9752 listens and its thread runs; else false after logging "HTTPThreadStartError".
bool StartHttpListener();
// After core::StopFlag was raised: waits until the thread has ended.
void WaitHttpListener();
bool HttpListenerRunning();
// Closes the listener's clients (library unload).
void CloseHttpClients();

// The framing reader of the HTTP listener: collects the header block (at most kMaxHeaderBlockBytes, else the
// client is refused), then sets expected from Content-Length (-1 when missing or not a plain non-negative
// number), notes "Expect: 100-continue" and the forwarded address.
int64_t FrameHttpHeader(ClientState& client, const char* bytes, int64_t count);

// The value of the first header line whose name equals name (ASCII case ignored) followed by ":", from the colon
// to the end of the line, without the blanks around it; with stop_at_comma only the part before the first ",".
// Empty when there is no such line.
std::u16string HeaderValue(std::u16string_view header, std::u16string_view name, bool stop_at_comma);

// A dotted-decimal IPv4 address (four numbers 0..255, no leading zeros) other than 0.0.0.0 and 255.255.255.255.
bool IsValidIPv4(std::u16string_view text);

// Whether the address is in the comma-separated list (blanks around items ignored).
bool IsTrustedProxy(std::u16string_view address, std::u16string_view trusted_list);

// The body length a Content-Length value announces; -1 when it is not a plain decimal number or exceeds
// kMaxBodyBytes.
int32_t ParseContentLength(std::u16string_view value);

}  // namespace net
