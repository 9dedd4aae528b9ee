// Fuzzes the WebSocket framing as the HTTP listener speaks it after an upgrade: a client sends a valid upgrade
// request, then its frames in reads cut where the input says. The first input byte chooses:
//  - even: the rest is the client's frame bytes as they come; cut into reads they must do what they do read whole;
//  - odd: the rest describes messages (fragmented at chosen points, masked with chosen keys, with pings between
//    fragments and a close at the end) that a client encoder frames; every message must reach the request handler
//    whole (round trip), and the server's frames (replies, pongs, the close) must read back, with the product's
//    own frame reader, as the replies, the pings' payloads and the close code.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Served_client.h"
#include "net/WebSocket_framing.h"
#include "platform/Text.h"

namespace {

fuzz::ServedProtocol* g_protocol = nullptr;

constexpr std::string_view kUpgrade =
    "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
constexpr std::string_view kSwitching = "HTTP/1.1 101 Switching Protocols\r\n";

// A client frame: FIN as given, masked with the key, the shortest length form unless wide_length asks for the
// 8-byte one (which the reader must take as well).
std::string ClientFrame(uint8_t opcode, bool fin, std::string_view payload, const uint8_t mask[4], bool wide_length) {
  std::string frame;
  frame.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  const uint64_t length = payload.size();
  if (length < 126 && !wide_length) {
    frame.push_back(static_cast<char>(0x80 | length));
  } else if (length <= 0xFFFF && !wide_length) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(length >> 8));
    frame.push_back(static_cast<char>(length & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return frame;
}

// The server's frames, read back by the product's reader: a server frame is unmasked, so each gets the mask bit
// and a zero key (which changes no byte) before it is read.
std::vector<net::WebSocketEvent> ReadServerFrames(std::string_view frames) {
  std::string masked;
  size_t at = 0;
  while (at + 2 <= frames.size()) {
    const uint8_t length = static_cast<uint8_t>(frames[at + 1]) & 0x7F;
    if (static_cast<uint8_t>(frames[at + 1]) & 0x80) fuzz::Fail("a server frame is masked", fuzz::Shown(frames));
    const size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (at + 2 + extra > frames.size()) fuzz::Fail("a server frame's header is cut", fuzz::Shown(frames));
    uint64_t payload = length;
    if (extra != 0) {
      payload = 0;
      for (size_t i = 0; i < extra; ++i) payload = (payload << 8) | static_cast<uint8_t>(frames[at + 2 + i]);
    }
    if (payload > frames.size() - at - 2 - extra) fuzz::Fail("a server frame's payload is cut", fuzz::Shown(frames));
    masked.push_back(frames[at]);
    masked.push_back(static_cast<char>(frames[at + 1] | 0x80));
    masked.append(frames.substr(at + 2, extra));
    masked.append(4, '\0');
    masked.append(frames.substr(at + 2 + extra, static_cast<size_t>(payload)));
    at += 2 + extra + static_cast<size_t>(payload);
  }
  if (at != frames.size()) fuzz::Fail("the server's frames end in a partial frame", fuzz::Shown(frames));
  net::WebSocketReader reader;
  std::vector<net::WebSocketEvent> events;
  net::ReadWebSocketFrames(reader, masked.data(), static_cast<int64_t>(masked.size()), &events);
  return events;
}

// The output after the upgrade's answer: the server's frames.
std::string_view FramesAfterSwitching(const fuzz::Served& served) {
  if (served.output.compare(0, kSwitching.size(), kSwitching) != 0)
    fuzz::Fail("the upgrade was not answered with 101", fuzz::Shown(served.output));
  const size_t end = served.output.find("\r\n\r\n");
  if (end == std::string::npos) fuzz::Fail("the 101 answer has no end", fuzz::Shown(served.output));
  return std::string_view(served.output).substr(end + 4);
}

void CheckServerFrames(const fuzz::Served& served) {
  for (const net::WebSocketEvent& event : ReadServerFrames(FramesAfterSwitching(served)))
    if (event.kind == net::WebSocketEvent::kFault)
      fuzz::Fail("the server wrote a frame its own reader refuses", fuzz::Shown(served.output));
}

struct Expected {
  std::vector<std::string> messages;
  std::vector<net::WebSocketEvent> server_events;  // replies, pongs and the close, in order
};

// The odd mode: messages framed by the client encoder, then checked on both sides.
void RoundTrip(FuzzedDataProvider& provider, const fuzz::Splits& splits) {
  static const std::string kPadding(net::kShortBodyLength + 1, '.');
  std::string stream(kUpgrade);
  Expected expected;
  uint8_t mask[4] = {};
  const auto next_mask = [&] {
    for (uint8_t& byte : mask) byte = provider.ConsumeIntegral<uint8_t>();
  };
  while (provider.remaining_bytes() > 0 && expected.messages.size() < 6) {
    std::string text = kPadding + provider.ConsumeRandomLengthString(2048);
    // A long message now and then, so the 2- and 8-byte length forms are read too.
    const uint8_t repeat = provider.ConsumeIntegralInRange<uint8_t>(0, 40);
    if (repeat > 30) text.append(static_cast<size_t>(repeat - 30) * 7000, 'r');
    text = platform::Utf16ToUtf8(platform::Utf8ToUtf16(text));
    expected.messages.push_back(text);
    expected.server_events.push_back({net::WebSocketEvent::kText, text, 0});
    const size_t fragments = provider.ConsumeIntegralInRange<size_t>(1, 4);
    size_t start = 0;
    for (size_t i = 0; i < fragments; ++i) {
      const bool last = i + 1 == fragments;
      const size_t end = last ? text.size() : provider.ConsumeIntegralInRange<size_t>(start, text.size());
      next_mask();
      const bool wide = provider.ConsumeIntegralInRange<uint8_t>(0, 15) == 0;
      stream += ClientFrame(i == 0 ? net::kOpText : net::kOpContinuation, last,
                            std::string_view(text).substr(start, end - start), mask, wide);
      start = end;
      // A control frame may come between the fragments of a message.
      if (provider.ConsumeIntegralInRange<uint8_t>(0, 3) == 0) {
        const std::string ping =
            provider.ConsumeBytesAsString(provider.ConsumeIntegralInRange<size_t>(0, net::kMaxControlPayloadBytes));
        next_mask();
        const bool pong = provider.ConsumeBool();
        stream += ClientFrame(pong ? net::kOpPong : net::kOpPing, true, ping, mask, false);
        if (!pong) {
          // The pong is written as soon as the ping is read, before the message's reply.
          auto at = expected.server_events.end();
          if (!last) at = std::prev(at);
          expected.server_events.insert(at, {net::WebSocketEvent::kPong, ping, 0});
        }
      }
    }
  }
  const uint16_t code = provider.ConsumeBool() ? net::kCloseNormal : 4000 + provider.ConsumeIntegral<uint8_t>();
  next_mask();
  const std::string close_payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  stream += ClientFrame(net::kOpClose, true, close_payload, mask, false);
  expected.server_events.push_back({net::WebSocketEvent::kClose, {}, code});

  const fuzz::Served served = g_protocol->Serve(u"127.0.0.1", splits.Apply(stream));
  if (served.closed || !served.close_after_output) fuzz::Fail("the client was not closed after its close frame");
  if (served.bodies != expected.messages) {
    fuzz::Fail("the messages read differ from the messages framed",
               std::to_string(expected.messages.size()) + " framed, " + std::to_string(served.bodies.size()) +
                   " read: " + fuzz::Shown(stream));
  }
  const std::vector<net::WebSocketEvent> events = ReadServerFrames(FramesAfterSwitching(served));
  bool same = events.size() == expected.server_events.size();
  for (size_t i = 0; same && i < events.size(); ++i) {
    const net::WebSocketEvent& got = events[i];
    const net::WebSocketEvent& want = expected.server_events[i];
    same = got.kind == want.kind && got.payload == want.payload && got.code == want.code;
  }
  if (!same)
    fuzz::Fail("the server's frames do not read back as the replies, pongs and close", fuzz::Shown(served.output));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_protocol = new fuzz::ServedProtocol(net::Framing::kHttp);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const bool round_trip = (provider.ConsumeIntegral<uint8_t>() & 1) != 0;
  const fuzz::Splits splits = fuzz::Splits::Consume(provider);
  if (round_trip) {
    RoundTrip(provider, splits);
    return 0;
  }
  const std::string stream = std::string(kUpgrade) + provider.ConsumeRemainingBytesAsString();
  const fuzz::Served served = g_protocol->ServeWholeAndSplit(u"127.0.0.1", stream, splits);
  for (const std::string& body : served.bodies) {
    if (!platform::IsValidUtf8(body)) fuzz::Fail("a message that is not UTF-8 was run", fuzz::Shown(body));
    if (net::BodyTextLength(body) <= net::kShortBodyLength) fuzz::Fail("a short message was run", fuzz::Shown(body));
    if (body.size() > net::kMaxWebSocketMessageBytes) fuzz::Fail("a message past the bound was run");
  }
  CheckServerFrames(served);
  return 0;
}
