// The two framings a listener speaks: HTTP/1.1 requests framed by Content-Length (replies "200 OK" with a JSON
// body), and raw TCP messages framed by a 4-byte little-endian signed length in both directions. The readers
// work on a client's request state only, so they are fed byte ranges as reads deliver them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "net/Client.h"
#include "net/Serving_rules.h"

namespace net {

// kWebSocket is never a listener's framing: the HTTP listener's sockets switch to it after an upgrade.
enum class Framing { kHttp, kLengthPrefix, kWebSocket };

// Limits of a request, checked where its bytes arrive.
inline constexpr int32_t kMaxBodyBytes = 1024 * 1024;      // largest request body or length prefix
inline constexpr size_t kMaxHeaderBlockBytes = 16 * 1024;  // an HTTP header block, blank line included
inline constexpr size_t kShortBodyLength = 45;             // a body this short or shorter is refused

// Takes the client, the bytes just read and their count; consumes header bytes into the client (setting expected
// and header_complete when the header ends) and returns how many of the given bytes it consumed.
using FramingReader = int64_t (*)(const ServingRules& rules, ClientState& client, const char* bytes, int64_t count);
FramingReader ReaderOf(Framing framing);

// The raw TCP reader: a 4-byte little-endian signed length, which may arrive in pieces.
int64_t FrameLengthPrefix(const ServingRules& rules, ClientState& client, const char* bytes, int64_t count);

// The HTTP reader: collects the header block (at most kMaxHeaderBlockBytes, else the client is refused; a header
// whose framing is ambiguous, see HasAmbiguousFraming, is refused too), then sets expected from Content-Length (-1 when
// missing or not a plain non-negative number), notes "Expect: 100-continue", the form media type and the forwarded
// address (believed from the rules' trusted proxies only).
int64_t FrameHttpHeader(const ServingRules& rules, ClientState& client, const char* bytes, int64_t count);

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

// Adds body bytes to the client; *consumed tells how many it took (the rest belongs to the next request).
// Once the body is complete it moves to *body, the client is reset for the next request and the answer is true.
bool AccumulateBody(ClientState& client, const char* bytes, int64_t count, int64_t* consumed, std::string* body);
// The length in characters (UTF-16 units) of a body's text: read as UTF-8 when the bytes are valid UTF-8, else in
// the system's 8-bit code page. Percent escapes count as written.
size_t BodyTextLength(std::string_view bytes);

// The message as it goes on the wire.
std::string FrameMessage(const std::u16string& text, Framing framing);

}  // namespace net
