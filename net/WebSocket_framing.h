// WebSocket framing (RFC 6455) as the HTTP listener speaks it after an upgrade: the handshake's accept value,
// the reader of client frames (masked, possibly fragmented, fed byte ranges as reads deliver them) and the
// server's unmasked frames. One JSON-RPC message is one text message.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/Framing.h"

namespace net {

// The largest text message, all its fragments together: the same bound as a raw TCP message.
inline constexpr uint64_t kMaxWebSocketMessageBytes = static_cast<uint64_t>(kMaxBodyBytes);
// Control frames (close, ping, pong) carry at most this much, and are never fragmented.
inline constexpr uint64_t kMaxControlPayloadBytes = 125;

// Close codes the server sends.
enum WebSocketCloseCode : uint16_t {
  kCloseNormal = 1000,
  kCloseProtocolError = 1002,
  kCloseUnsupportedData = 1003,
  kCloseInvalidPayload = 1007,
  kClosePolicyViolation = 1008,
  kCloseMessageTooBig = 1009,
  kCloseInternalError = 1011,
};

enum WebSocketOpcode : uint8_t {
  kOpContinuation = 0x0,
  kOpText = 0x1,
  kOpBinary = 0x2,
  kOpClose = 0x8,
  kOpPing = 0x9,
  kOpPong = 0xA,
};

// Whether the Sec-WebSocket-Key value is what a client must send: the base64 form of 16 bytes.
bool IsValidWebSocketKey(std::string_view key);
// The Sec-WebSocket-Accept value for a key: base64 of the SHA-1 of the key and the protocol's fixed GUID, both
// from the system. Empty when the system's cryptography fails.
std::string WebSocketAccept(std::string_view key);

// What the reader found in the bytes given to it.
struct WebSocketEvent {
  enum Kind { kText, kPing, kPong, kClose, kFault };
  Kind kind = kText;
  // kText: the whole message (UTF-8); kPing, kPong: the payload; kClose: the reason.
  std::string payload;
  // kClose: the peer's code (kCloseNormal when it gave none); kFault: the code to close with.
  uint16_t code = 0;
};

// The state of one client's incoming frames.
struct WebSocketReader {
  std::string header;       // the frame header read so far (2 to 14 bytes)
  bool in_payload = false;  // the header is complete, payload_left bytes follow
  uint64_t payload_left = 0;
  uint8_t opcode = 0;
  bool fin = false;
  uint8_t mask[4] = {};
  uint64_t mask_position = 0;
  std::string control;      // the current control frame's payload
  std::string message;      // the text message being assembled
  bool in_message = false;  // a fragmented message has begun
  bool finished = false;    // a close or a fault was reported: nothing more is read
};

// Reads every given byte (until a close or fault event, after which the rest is ignored) and appends what
// completed to *events, in order.
void ReadWebSocketFrames(WebSocketReader& reader, const char* bytes, int64_t count,
                         std::vector<WebSocketEvent>* events);

// A server frame (FIN set, unmasked) of the opcode with the payload.
std::string WebSocketFrame(uint8_t opcode, std::string_view payload);
// A close frame with the code and a short reason (cut to fit a control frame).
std::string WebSocketCloseFrame(uint16_t code, std::string_view reason);

}  // namespace net
