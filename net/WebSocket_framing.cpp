// The WebSocket frames: the client's (always masked) read within their bounds, the server's written unmasked.
#include "net/WebSocket_framing.h"

#include <algorithm>

#include "platform/Base64.h"
#include "platform/Crypto.h"
#include "platform/Text.h"

namespace net {
namespace {

constexpr std::string_view kHandshakeGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The cast stops bytes of 0x80 and above from sign-extending where char is signed, which would
// spoil the lengths and close codes assembled from them with shifts and ORs.
uint8_t Byte(const std::string& text, size_t index) {
  return static_cast<uint8_t>(text[index]);
}

// The bit is set in 0x8 to 0xF, so undefined opcodes such as 0xB count as control too; StartFrame
// refuses those.
bool IsControl(uint8_t opcode) {
  return (opcode & 0x8) != 0;
}

// A close code a peer may send: the defined ones and the ranges for libraries and applications.
bool IsValidCloseCode(uint16_t code) {
  if (code >= 3000 && code <= 4999) return true;
  // The gaps are refused: 1004 to 1006 and 1012 to 2999.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011);
}

// Setting finished ends the loop in ReadWebSocketFrames, so a fault is the last event a reader
// yields. Nothing is sent here; the code travels in the event.
void Fault(WebSocketReader& reader, uint16_t code, std::vector<WebSocketEvent>* events) {
  reader.finished = true;
  events->push_back({WebSocketEvent::kFault, {}, code});
}

// The header's full length once its first two bytes are known.
size_t HeaderLength(const std::string& header) {
  // Needs two bytes in the header. The closing 4 is the mask key: a second byte of 0xFE gives 126,
  // so 2 + 2 + 4 = 8 bytes.
  const uint8_t length = Byte(header, 1) & 0x7F;
  return 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + 4;
}

// Checks a complete header and prepares the payload; false after reporting a fault.
bool StartFrame(WebSocketReader& reader, std::vector<WebSocketEvent>* events) {
  const std::string& h = reader.header;
  const uint8_t first = Byte(h, 0);
  const uint8_t second = Byte(h, 1);
  reader.fin = (first & 0x80) != 0;
  reader.opcode = first & 0x0F;
  // No extension was negotiated, so no reserved bit may be set; a client's frame must be masked.
  if ((first & 0x70) != 0 || (second & 0x80) == 0) {
    Fault(reader, kCloseProtocolError, events);
    return false;
  }
  uint64_t length = second & 0x7F;
  size_t position = 2;
  if (length == 126) {
    // Lengths are big-endian: 0x01 0x2C is 300.
    length = (static_cast<uint64_t>(Byte(h, 2)) << 8) | Byte(h, 3);
    position = 4;
  } else if (length == 127) {
    length = 0;
    for (size_t i = 2; i < 10; ++i) length = (length << 8) | Byte(h, i);
    position = 10;
    // The protocol keeps the top bit of a 64-bit length zero.
    if ((length >> 63) != 0) {
      Fault(reader, kCloseProtocolError, events);
      return false;
    }
  }
  // The key is the header's last four bytes, at 2, 4 or 10 depending on the length form, in step
  // with HeaderLength.
  for (size_t i = 0; i < 4; ++i) reader.mask[i] = Byte(h, position + i);
  reader.mask_position = 0;
  reader.payload_left = length;
  const uint8_t opcode = reader.opcode;
  if (IsControl(opcode)) {
    if (opcode != kOpClose && opcode != kOpPing && opcode != kOpPong) {
      Fault(reader, kCloseProtocolError, events);
      return false;
    }
    if (!reader.fin || length > kMaxControlPayloadBytes) {
      Fault(reader, kCloseProtocolError, events);
      return false;
    }
    // Control payloads have their own buffer because a ping or close may arrive between two
    // fragments, and the half-built message must survive it.
    reader.control.clear();
  } else {
    if (opcode == kOpContinuation) {
      if (!reader.in_message) {
        Fault(reader, kCloseProtocolError, events);
        return false;
      }
    } else if (opcode == kOpText || opcode == kOpBinary) {
      if (reader.in_message) {
        Fault(reader, kCloseProtocolError, events);
        return false;
      }
      // A request is JSON text; binary messages are not part of the protocol.
      if (opcode == kOpBinary) {
        Fault(reader, kCloseUnsupportedData, events);
        return false;
      }
      // Set for an unfragmented message too; EndFrame clears it at the final frame.
      reader.in_message = true;
      reader.message.clear();
    } else {
      Fault(reader, kCloseProtocolError, events);
      return false;
    }
    // Refused from the header, before any of the payload is kept.
    if (length > kMaxWebSocketMessageBytes - reader.message.size()) {
      Fault(reader, kCloseMessageTooBig, events);
      return false;
    }
  }
  reader.in_payload = true;
  return true;
}

// The frame's payload is complete: reports what it finished.
void EndFrame(WebSocketReader& reader, std::vector<WebSocketEvent>* events) {
  // Back to header reading, with an empty header, so that the next byte starts a new frame.
  reader.in_payload = false;
  reader.header.clear();
  switch (reader.opcode) {
    case kOpPing:
      events->push_back({WebSocketEvent::kPing, std::move(reader.control), 0});
      break;
    case kOpPong:
      events->push_back({WebSocketEvent::kPong, std::move(reader.control), 0});
      break;
    case kOpClose: {
      const std::string& payload = reader.control;
      // One byte cannot hold a code. An empty payload is fine and reports kCloseNormal with no
      // reason.
      if (payload.size() == 1) {
        Fault(reader, kCloseProtocolError, events);
        break;
      }
      uint16_t code = kCloseNormal;
      std::string reason;
      if (payload.size() >= 2) {
        // Network byte order: 0x03 0xE8 is 1000.
        code = static_cast<uint16_t>((Byte(payload, 0) << 8) | Byte(payload, 1));
        reason = payload.substr(2);
        if (!IsValidCloseCode(code)) {
          Fault(reader, kCloseProtocolError, events);
          break;
        }
        if (!platform::IsValidUtf8(reason)) {
          Fault(reader, kCloseInvalidPayload, events);
          break;
        }
      }
      reader.finished = true;
      events->push_back({WebSocketEvent::kClose, std::move(reason), code});
      break;
    }
    default:
      // Text and continuation frames land here. A fragment without FIN leaves message and
      // in_message as they are for the next one. UTF-8 is checked only on the whole message, since
      // a character may be split between fragments.
      if (!reader.fin) break;
      reader.in_message = false;
      if (!platform::IsValidUtf8(reader.message)) {
        Fault(reader, kCloseInvalidPayload, events);
        break;
      }
      events->push_back({WebSocketEvent::kText, std::move(reader.message), 0});
      // A moved-from string has unspecified content, so it is emptied explicitly.
      reader.message.clear();
      break;
  }
  reader.control.clear();
}

}  // namespace

bool IsValidWebSocketKey(std::string_view key) {
  // 16 bytes encode to 24 characters, but 24 characters may also decode to 17 or 18 bytes, hence
  // the second check.
  if (key.size() != 24) return false;
  const std::optional<std::string> decoded = platform::Base64DecodeBytes(key);
  return decoded && decoded->size() == 16;
}

std::string WebSocketAccept(std::string_view key) {
  std::string input(key);
  input += kHandshakeGuid;
  const std::string digest = platform::Sha1(input);
  // Sha1 returns an empty string on failure; the failure is passed on as an empty result, not
  // encoded.
  if (digest.size() != 20) return {};
  return platform::Base64EncodeBytes(digest);
}

// The range may begin or end anywhere in a frame: all progress is kept in the reader, so one
// connection must use the same reader throughout, with its bytes in order.
void ReadWebSocketFrames(WebSocketReader& reader, const char* bytes, int64_t count,
                         std::vector<WebSocketEvent>* events) {
  int64_t position = 0;
  while (!reader.finished && position < count) {
    if (!reader.in_payload) {
      // The header, byte by byte: it is at most 14 bytes and may arrive in pieces.
      reader.header.push_back(bytes[position++]);
      // The size test comes first because HeaderLength reads the second byte.
      if (reader.header.size() < 2 || reader.header.size() < HeaderLength(reader.header)) continue;
      if (!StartFrame(reader, events)) return;
      // An empty frame must end here, or its event would wait until more bytes arrive.
      if (reader.payload_left == 0) EndFrame(reader, events);
      continue;
    }
    const uint64_t available = static_cast<uint64_t>(count - position);
    // Never takes more than the current frame: with 10 bytes available and 4 left, it takes 4 and
    // the other 6 are read as the next header.
    const size_t take = static_cast<size_t>(std::min(available, reader.payload_left));
    std::string& target = IsControl(reader.opcode) ? reader.control : reader.message;
    const size_t start = target.size();
    target.append(bytes + position, take);
    // Starts at the newly added bytes, since a second XOR would mask the earlier ones again.
    // mask_position carries over between calls: after 5 bytes the next one uses mask[1].
    for (size_t i = start; i < target.size(); ++i)
      target[i] = static_cast<char>(static_cast<uint8_t>(target[i]) ^ reader.mask[reader.mask_position++ & 3]);
    position += static_cast<int64_t>(take);
    reader.payload_left -= take;
    if (reader.payload_left == 0) EndFrame(reader, events);
  }
}

std::string WebSocketFrame(uint8_t opcode, std::string_view payload) {
  std::string frame;
  // 10 is the longest header without a mask: 2 bytes plus an 8-byte length.
  frame.reserve(payload.size() + 10);
  frame.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
  const uint64_t length = payload.size();
  // The shortest length form is chosen, and the mask bit stays clear in all three. A payload of
  // 300 bytes gives 126, 0x01, 0x2C.
  if (length < 126) {
    frame.push_back(static_cast<char>(length));
  } else if (length <= 0xFFFF) {
    frame.push_back(static_cast<char>(126));
    frame.push_back(static_cast<char>((length >> 8) & 0xFF));
    frame.push_back(static_cast<char>(length & 0xFF));
  } else {
    frame.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  frame.append(payload);
  return frame;
}

std::string WebSocketCloseFrame(uint16_t code, std::string_view reason) {
  std::string payload;
  payload.push_back(static_cast<char>((code >> 8) & 0xFF));
  payload.push_back(static_cast<char>(code & 0xFF));
  // The code takes 2 of the 125 bytes, so at most 123 bytes of the reason are kept.
  payload.append(reason.substr(0, kMaxControlPayloadBytes - 2));
  return WebSocketFrame(kOpClose, payload);
}

}  // namespace net
