// The WebSocket frame reader fed as reads deliver bytes (whole, byte by byte), its faults and their close codes,
// the server's frames, the handshake's accept value, and the CORS helpers.
#include "net/WebSocket_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/Cors.h"
#include "platform/Text.h"

namespace {

using net::WebSocketEvent;

// Builds one frame as a client would send it. The defaults give a valid final masked frame, so a
// test breaks a single rule by changing one argument. `rsv` is ORed into the first byte unshifted,
// so a caller passes the bit already in place, such as 0x20.
std::string ClientFrame(uint8_t opcode, const std::string& payload, bool fin = true, bool masked = true,
                        uint8_t rsv = 0) {
  std::string frame;
  frame.push_back(static_cast<char>((fin ? 0x80 : 0) | rsv | opcode));
  const uint8_t mask_bit = masked ? 0x80 : 0;
  const uint64_t length = payload.size();
  // The shortest length form is chosen, with longer lengths in big-endian order. A length of 5
  // goes straight into the second byte, 300 becomes the marker 126 followed by 01 2C, and 70000
  // becomes 127 followed by 00 00 00 00 00 01 11 70.
  if (length < 126) {
    frame.push_back(static_cast<char>(mask_bit | length));
  } else if (length <= 0xFFFF) {
    frame.push_back(static_cast<char>(mask_bit | 126));
    frame.push_back(static_cast<char>(length >> 8));
    frame.push_back(static_cast<char>(length & 0xFF));
  } else {
    frame.push_back(static_cast<char>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  const char mask[4] = {'\x37', '\xfa', '\x21', '\x3d'};
  // The key is written even for an empty payload, so a masked empty frame is six bytes long.
  if (masked) frame.append(mask, 4);
  // Masking XORs each byte with the key byte at its index modulo 4: the "h" of "hi" (0x68) goes
  // out as 0x68 ^ 0x37 = 0x5F.
  for (size_t i = 0; i < payload.size(); ++i)
    frame.push_back(masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i]);
  return frame;
}

// A fresh reader serves each call, and all bytes of that call pass through it, so message and
// fault state carries from frame to frame but never between cases.
std::vector<WebSocketEvent> ReadAll(const std::string& bytes, bool byte_by_byte) {
  net::WebSocketReader reader;
  std::vector<WebSocketEvent> events;
  if (byte_by_byte) {
    // One byte per call splits every multi-byte header, length, key and payload, so the events
    // come out right only if the reader keeps partial frames between calls.
    for (char c : bytes) net::ReadWebSocketFrames(reader, &c, 1, &events);
  } else {
    net::ReadWebSocketFrames(reader, bytes.data(), static_cast<int64_t>(bytes.size()), &events);
  }
  return events;
}

TEST(WebSocketFraming, AcceptValueOfTheProtocolsExampleKey) {
  EXPECT_EQ(net::WebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_TRUE(net::IsValidWebSocketKey("dGhlIHNhbXBsZSBub25jZQ=="));
  // The non-empty keys each miss in one way: padding left off, a character outside the Base64
  // alphabet, and a well-formed 24-character value whose single "=" means 17 bytes where the
  // handshake needs 16.
  for (const char* key : {"", "dGhlIHNhbXBsZSBub25jZQ", "dGhlIHNhbXBsZSBub25jZQ=!", "a2tra2tra2tra2tra2tra2s="})
    EXPECT_FALSE(net::IsValidWebSocketKey(key)) << key;
}

TEST(WebSocketFraming, MessagesWholeFragmentedAndWithControlFramesBetween) {
  const std::string long_text(70000, 'x');
  const std::string medium_text(300, 'y');
  // Ten frames go in. The ping sits between fragments of a text message, which must not disturb
  // the message being gathered. The close payload is two adjacent literals because "\xe8bye" would
  // take the "b" as a further hex digit.
  const std::string stream = ClientFrame(net::kOpText, "hello") + ClientFrame(net::kOpText, "fra", false) +
                             ClientFrame(net::kOpPing, "p1") + ClientFrame(net::kOpContinuation, "gmen", false) +
                             ClientFrame(net::kOpContinuation, "ted") + ClientFrame(net::kOpText, medium_text) +
                             ClientFrame(net::kOpText, long_text) + ClientFrame(net::kOpPong, "") +
                             ClientFrame(net::kOpText, "") +
                             ClientFrame(net::kOpClose, std::string("\x03\xe8"
                                                                    "bye"));
  for (const bool byte_by_byte : {false, true}) {
    SCOPED_TRACE(byte_by_byte ? "byte by byte" : "in one read");
    const std::vector<WebSocketEvent> events = ReadAll(stream + ClientFrame(net::kOpText, "after close"), byte_by_byte);
    // Ten frames give eight events, since three fragments join into one text, and the text sent
    // after the close gives none. The assertion stops the test here because the lines below index
    // up to 7.
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0].kind, WebSocketEvent::kText);
    EXPECT_EQ(events[0].payload, "hello");
    // The ping arrives before the message it interrupts, as that message is reported only once its
    // last fragment is in.
    EXPECT_EQ(events[1].kind, WebSocketEvent::kPing);
    EXPECT_EQ(events[1].payload, "p1");
    EXPECT_EQ(events[2].payload, "fragmented");
    EXPECT_EQ(events[3].payload, medium_text);
    EXPECT_EQ(events[4].payload, long_text);
    EXPECT_EQ(events[5].kind, WebSocketEvent::kPong);
    EXPECT_EQ(events[6].kind, WebSocketEvent::kText);
    EXPECT_EQ(events[6].payload, "");
    EXPECT_EQ(events[7].kind, WebSocketEvent::kClose);
    // The first two payload bytes are the code in big-endian order, 0x03E8 = 1000, and only the
    // rest is reported as the reason.
    EXPECT_EQ(events[7].code, 1000);
    EXPECT_EQ(events[7].payload, "bye");
  }
}

TEST(WebSocketFraming, FaultsCloseWithTheirCode) {
  std::string huge_header;
  huge_header += '\x81';
  huge_header += '\xff';
  // The header declares one byte more than the bound and no such payload follows, so the fault has
  // to come from the declared length alone.
  for (int shift = 56; shift >= 0; shift -= 8)
    huge_header.push_back(static_cast<char>(((net::kMaxWebSocketMessageBytes + 1) >> shift) & 0xFF));
  huge_header += "mask";
  std::string top_bit_length = "\x81\xff";
  // The explicit count of 8 keeps the embedded zero bytes, at which a plain C string would end.
  // This length also exceeds the size bound, yet a protocol error is expected, so the top bit has
  // to be tested first.
  top_bit_length += std::string("\x80\0\0\0\0\0\0\x01", 8) + "mask";
  // Each half fits the bound by itself, but two of them exceed it by one or two bytes, so the sum
  // over fragments must be checked.
  const std::string half(net::kMaxWebSocketMessageBytes / 2 + 1, 'a');
  // Each row pairs the bytes with the close code they must cause. In the split UTF-8 row, D0 and
  // B6 form one valid character across the fragments and only FF is wrong. The close codes are
  // big-endian too: 03 ED is 1005 and 03 E7 is 999.
  const struct {
    const char* name;
    std::string bytes;
    uint16_t code;
  } cases[] = {
      {"unmasked", ClientFrame(net::kOpText, "hi", true, false), net::kCloseProtocolError},
      {"reserved bit", ClientFrame(net::kOpText, "hi", true, true, 0x20), net::kCloseProtocolError},
      {"unknown data opcode", ClientFrame(0x3, "hi"), net::kCloseProtocolError},
      {"unknown control opcode", ClientFrame(0xB, "hi"), net::kCloseProtocolError},
      {"binary", ClientFrame(net::kOpBinary, "hi"), net::kCloseUnsupportedData},
      {"continuation first", ClientFrame(net::kOpContinuation, "hi"), net::kCloseProtocolError},
      {"text inside a message", ClientFrame(net::kOpText, "a", false) + ClientFrame(net::kOpText, "b"),
       net::kCloseProtocolError},
      {"fragmented ping", ClientFrame(net::kOpPing, "p", false), net::kCloseProtocolError},
      {"ping of 126 bytes", ClientFrame(net::kOpPing, std::string(126, 'p')), net::kCloseProtocolError},
      {"invalid UTF-8", ClientFrame(net::kOpText, "\xc3\x28"), net::kCloseInvalidPayload},
      {"invalid UTF-8 in the last fragment",
       ClientFrame(net::kOpText, "\xd0", false) + ClientFrame(net::kOpContinuation, "\xb6\xff"),
       net::kCloseInvalidPayload},
      {"close of one byte", ClientFrame(net::kOpClose, "\x03"), net::kCloseProtocolError},
      {"close code 1005", ClientFrame(net::kOpClose, "\x03\xed"), net::kCloseProtocolError},
      {"close code 999", ClientFrame(net::kOpClose, "\x03\xe7"), net::kCloseProtocolError},
      {"close reason not UTF-8", ClientFrame(net::kOpClose, "\x03\xe8\xff"), net::kCloseInvalidPayload},
      {"oversized header", huge_header, net::kCloseMessageTooBig},
      {"64-bit length with its top bit", top_bit_length, net::kCloseProtocolError},
      {"fragments past the bound", ClientFrame(net::kOpText, half, false) + ClientFrame(net::kOpContinuation, half),
       net::kCloseMessageTooBig},
  };
  for (const auto& c : cases) {
    for (const bool byte_by_byte : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byte_by_byte ? ", byte by byte" : ""));
      // A valid frame follows each fault to show that the reader stops there and does not resume
      // at the next frame.
      const std::vector<WebSocketEvent> events = ReadAll(c.bytes + ClientFrame(net::kOpText, "not read"), byte_by_byte);
      // Calling `back()` on an empty vector is undefined, so this must end the test and not merely
      // record a failure.
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().kind, WebSocketEvent::kFault);
      EXPECT_EQ(events.back().code, c.code);
      for (const WebSocketEvent& e : events) EXPECT_NE(e.payload, "not read");
    }
  }
}

TEST(WebSocketFraming, ServerFramesUseTheShortestLengthForm) {
  const struct {
    size_t size;
    // Header sizes change on either side of each boundary: 2 bytes up to 125, 2 + 2 up to 65535,
    // and 2 + 8 from 65536.
    size_t header;
  } cases[] = {{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}};
  for (const auto& c : cases) {
    const std::string frame = net::WebSocketFrame(net::kOpText, std::string(c.size, 'z'));
    ASSERT_EQ(frame.size(), c.size + c.header) << c.size;
    EXPECT_EQ(static_cast<uint8_t>(frame[0]), 0x81);
    EXPECT_EQ(static_cast<uint8_t>(frame[1]) & 0x80, 0) << "server frames are not masked";
  }
  // 0x88 is a final close frame, 0x09 counts two code bytes plus seven of reason, and 03 F1 is
  // 1009.
  EXPECT_EQ(net::WebSocketCloseFrame(1009, "too big"), std::string("\x88\x09\x03\xf1too big"));
  // A control frame carries at most 125 payload bytes, so the 200-byte reason is cut to 123 after
  // the two-byte code.
  EXPECT_EQ(net::WebSocketCloseFrame(1000, std::string(200, 'r')).size(), 2u + 125u);
}

TEST(Cors, AllowedOriginsListAndHeaderInsertion) {
  net::ServingRules rules;
  // Parsing trims spaces, drops a trailing slash and skips empty entries, so this list yields two
  // origins.
  rules.allowed_origins = net::ParseAllowedOrigins(u" https://chat.example.org/ ,http://localhost:8080,, ");
  EXPECT_EQ(rules.allowed_origins,
            (std::vector<std::u16string>{u"https://chat.example.org", u"http://localhost:8080"}));
  EXPECT_TRUE(net::OriginCheckActive(rules));
  EXPECT_TRUE(net::IsAllowedOrigin(rules, u"https://chat.example.org"));
  EXPECT_TRUE(net::IsAllowedOrigin(rules, u"HTTP://LOCALHOST:8080"));
  // Matching covers the whole origin, port included. The trailing slash is forgiven in the
  // configured list but not in the origin a request sends.
  for (const char16_t* origin :
       {u"", u"null", u"https://chat.example.org.evil", u"http://localhost:8081", u"https://chat.example.org/"})
    EXPECT_FALSE(net::IsAllowedOrigin(rules, origin));
  // The extra lines go right after the status line and must bring their own CRLF. The body and its
  // Content-Length stay as they were.
  EXPECT_EQ(net::WithHeaderLines("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", "A: b\r\n"),
            "HTTP/1.1 200 OK\r\nA: b\r\nContent-Length: 2\r\n\r\n{}");
  // A reply written after its request (a parked poll) carries the origin that request brought, if it is allowed.
  EXPECT_EQ(net::LaterReplyCorsHeaderLines(rules, u"http://localhost:8080"),
            "Access-Control-Allow-Origin: http://localhost:8080\r\nVary: Origin\r\n");
  EXPECT_EQ(net::LaterReplyCorsHeaderLines(rules, u""), "");
  EXPECT_EQ(net::LaterReplyCorsHeaderLines(rules, u"http://localhost:8081"), "");
  // With no configured origins the check is inactive, and an origin accepted above gets no header
  // lines.
  const net::ServingRules none;
  EXPECT_FALSE(net::OriginCheckActive(none));
  EXPECT_EQ(net::LaterReplyCorsHeaderLines(none, u"http://localhost:8080"), "");
}

TEST(Cors, AnOriginIsTheRequestsOwnOnlyWithTheSameSchemeHostAndPort) {
  struct Case {
    const char16_t* origin;
    const char16_t* host;
    const char16_t* scheme;
    bool same;
  };
  // A missing port counts as the scheme's default, so no port equals :80 under http and :443 under
  // https, while 8080 against no port differs. Colons inside the IPv6 brackets do not start a
  // port. The last rows fail even where the origin's text agrees with the host and scheme, because
  // a path, user part, non-numeric port or non-web scheme rules it out.
  const Case cases[] = {
      {u"http://chat.example.org", u"chat.example.org", u"http", true},
      {u"HTTP://Chat.Example.Org", u"chat.example.org", u"http", true},
      {u"http://chat.example.org:8080", u"chat.example.org:8080", u"http", true},
      {u"http://chat.example.org", u"chat.example.org:80", u"http", true},
      {u"https://chat.example.org:443", u"chat.example.org", u"https", true},
      {u"http://[::1]:8080", u"[::1]:8080", u"http", true},
      // Another site, port or scheme; a look-alike host; what is no page's origin.
      {u"http://evil.example", u"chat.example.org", u"http", false},
      {u"http://chat.example.org.evil", u"chat.example.org", u"http", false},
      {u"http://chat.example.org:8081", u"chat.example.org:8080", u"http", false},
      {u"http://chat.example.org:8080", u"chat.example.org", u"http", false},
      {u"https://chat.example.org", u"chat.example.org", u"http", false},
      {u"http://chat.example.org", u"chat.example.org", u"https", false},
      {u"null", u"chat.example.org", u"http", false},
      {u"", u"chat.example.org", u"http", false},
      {u"http://chat.example.org", u"", u"http", false},
      {u"http://chat.example.org/", u"chat.example.org", u"http", false},
      {u"http://user@chat.example.org", u"chat.example.org", u"http", false},
      {u"http://chat.example.org:x", u"chat.example.org:x", u"http", false},
      {u"ftp://chat.example.org", u"chat.example.org", u"ftp", false},
  };
  // Rows have no name, so the origin and host are printed to identify a failing one.
  for (const Case& c : cases)
    EXPECT_EQ(net::IsSameOrigin(c.origin, c.host, c.scheme), c.same)
        << platform::Utf16ToUtf8(c.origin) << " / " << platform::Utf16ToUtf8(c.host);
}

}  // namespace
