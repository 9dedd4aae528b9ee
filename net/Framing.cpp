// The raw TCP length prefix, the body that follows either header, and the framing of outgoing messages.
#include "net/Framing.h"

#include <algorithm>

#include "net/WebSocket_framing.h"
#include "platform/Text.h"

namespace net {

// Cuts a client's byte stream into requests and wraps replies for the wire. The reader chosen here
// consumes header bytes until it sets expected and header_complete; AccumulateBody then gathers
// the body and resets both for the next request. Both report how many bytes they took, since one
// read may span two requests.
FramingReader ReaderOf(Framing framing) {
  return framing == Framing::kHttp ? FrameHttpHeader : FrameLengthPrefix;
}

int64_t FrameLengthPrefix(const ServingRules&, ClientState& client, const char* bytes, int64_t count) {
  // With 2 bytes held and 5 arriving, need is 2 and the other 3 are left to the caller.
  const int64_t need = 4 - static_cast<int64_t>(client.buffer.size());
  const int64_t take = std::clamp<int64_t>(count, 0, need);
  client.buffer.append(bytes, static_cast<size_t>(take));
  if (client.buffer.size() == 4) {
    // Where char is signed, a byte above 0x7F would otherwise sign-extend into the higher bytes.
    const auto byte = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(client.buffer[i])); };
    const uint32_t raw = byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
    client.expected = static_cast<int32_t>(raw);
    client.header_complete = true;
  }
  return take;
}

size_t BodyTextLength(std::string_view bytes) {
  bool valid = false;
  const size_t length = platform::Utf16LengthOfUtf8(bytes, &valid);
  return valid ? length : bytes.size();  // one character per byte in a single-byte code page
}

bool AccumulateBody(ClientState& client, const char* bytes, int64_t count, int64_t* consumed, std::string* body) {
  const int64_t remaining = static_cast<int64_t>(client.expected) - static_cast<int64_t>(client.buffer.size());
  // With expected 10, 7 held and 5 arriving, 3 are taken; the lower bound keeps a negative
  // remainder from becoming a huge size.
  const int64_t take = std::clamp<int64_t>(std::min(count, remaining), 0, count);
  client.buffer.append(bytes, static_cast<size_t>(take));
  if (consumed) *consumed = take;
  if (static_cast<int64_t>(client.buffer.size()) < client.expected) return false;
  if (body) *body = std::move(client.buffer);
  // A moved-from string has no guaranteed content, and body may be null.
  client.buffer.clear();
  client.expected = 0;
  client.header_complete = false;
  return true;
}

std::string FrameMessage(const std::u16string& text, Framing framing) {
  const std::string payload = platform::Utf16ToUtf8(text);
  if (framing == Framing::kWebSocket) return WebSocketFrame(kOpText, payload);
  std::string framed;
  if (framing == Framing::kHttp) {
    framed = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(payload.size()) +
             "\r\nContent-Type: application/json\r\n\r\n";
  } else {
    // Counts the UTF-8 payload without the prefix itself: 300 goes out as 2C 01 00 00.
    const uint32_t length = static_cast<uint32_t>(payload.size());
    const char prefix[4] = {static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
                            static_cast<char>((length >> 16) & 0xFF), static_cast<char>((length >> 24) & 0xFF)};
    framed.assign(prefix, 4);
  }
  framed += payload;
  return framed;
}

}  // namespace net
