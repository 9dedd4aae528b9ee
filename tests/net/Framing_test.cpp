// The framing readers and header parsing of both listeners, fed byte ranges as reads would deliver them.
#include "net/Framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/Client.h"
#include "net/Header_lines.h"
#include "platform/Text.h"

namespace {

using net::ClientState;

// Feeds the pieces to the reader until the header completes; returns the bytes of the pieces it did not take
// (the start of the body).
std::string FeedHeader(ClientState& client, net::FramingReader reader, const std::vector<std::string>& pieces,
                       const net::ServingRules& rules = *net::DefaultServingRules()) {
  std::string rest;
  for (const std::string& piece : pieces) {
    // Once the header is complete or refused the reader is not called again: later pieces go to
    // rest untouched, so a test sees the exact byte where the body starts.
    if (client.header_complete || client.refused) {
      rest += piece;
      continue;
    }
    // The reader returns how many bytes of this piece it took. Until the header completes it must
    // take the whole piece, because nothing here offers leftover bytes again; just the completing
    // piece may leave a tail.
    const int64_t used = reader(rules, client, piece.data(), static_cast<int64_t>(piece.size()));
    EXPECT_GE(used, 0);
    EXPECT_LE(used, static_cast<int64_t>(piece.size()));
    if (client.header_complete)
      rest += piece.substr(static_cast<size_t>(used));
    else
      EXPECT_EQ(used, static_cast<int64_t>(piece.size()));
  }
  return rest;
}

// Both addresses start equal, so a later difference between address and peer_address comes from a
// forwarding header.
ClientState NewClient(const std::u16string& peer = u"127.0.0.1") {
  ClientState client;
  client.peer_address = peer;
  client.address = peer;
  return client;
}

// The four prefix bytes are read as a signed 32-bit number, lowest byte first: 3C 00 00 00 is 60
// and 00 01 00 00 is 256. The reader reports negative lengths as they are and still completes the
// header; it does not refuse them itself.
TEST(FrameLengthPrefix, PrefixInPiecesAnnouncesLittleEndianLength) {
  struct Case {
    std::vector<std::string> pieces;
    int32_t expected;
    std::string rest;
  };
  // The explicit sizes are needed because the literals contain zero bytes, at which a plain C
  // string would end.
  const std::vector<Case> cases = {
      {{std::string("\x3C\x00", 2), std::string("\x00\x00", 2)}, 60, ""},
      {{std::string("\x3C", 1), std::string("\x00", 1), std::string("\x00", 1), std::string("\x00{\"a\"", 5)},
       60,
       "{\"a\""},
      {{std::string("\x00\x01\x00\x00xyz", 7)}, 256, "xyz"},
      {{std::string("\xFF\xFF\xFF\xFF", 4)}, -1, ""},
      {{std::string("\x00\x00\x00\x80", 4)}, INT32_MIN, ""},
  };
  for (const Case& c : cases) {
    ClientState client = NewClient();
    const std::string rest = FeedHeader(client, net::FrameLengthPrefix, c.pieces);
    EXPECT_TRUE(client.header_complete);
    EXPECT_EQ(client.expected, c.expected);
    EXPECT_EQ(rest, c.rest);
  }
}

// The blank line may be cut at any of its bytes, so the reader has to recognise it across calls.
// BODY arrives in the completing piece in some splits and in a later one in others; FeedHeader
// joins both, so the expected rest is the same.
TEST(FrameHttpHeader, BlankLineSplitAcrossReadsAndBodyStartsAtTheRightByte) {
  const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 60";
  const std::vector<std::vector<std::string>> splits = {
      {head + "\r\n", "\r\nBODY"}, {head + "\r", "\n\r\nBODY"},
      {head + "\r\n\r", "\nBODY"}, {head, "\r\n", "\r\n", "BODY"},
      {head + "\r\n\r\nBODY"},     {"P", "OST / HTTP/1.1\r", "\nContent-Length: 60\r\n\r", "\n", "BODY"},
  };
  for (const auto& pieces : splits) {
    ClientState client = NewClient();
    const std::string rest = FeedHeader(client, net::FrameHttpHeader, pieces);
    EXPECT_TRUE(client.header_complete);
    EXPECT_EQ(client.expected, 60);
    EXPECT_EQ(rest, "BODY");
    // No header bytes may stay behind in the client's buffer, which must be empty when the body
    // begins.
    EXPECT_TRUE(client.buffer.empty());
  }
}

// An unusable or absent length gives -1 while the header still completes, so refusing such a
// request is left to the caller. A value is plain digits, with spaces around it allowed: "63  " is
// 63, but "+5" and "5 5" are -1. The largest accepted is 1048576, one more is -1, and 0 is kept as
// 0. A longer name that merely ends in Content-Length is skipped and the search goes on, which is
// how 65 is found after 64.
TEST(FrameHttpHeader, ContentLengthIsFoundCaseInsensitivelyAtLineStartOnly) {
  struct Case {
    std::string headers;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"content-length: 61\r\n", 61},
      {"CONTENT-LENGTH:62\r\n", 62},
      {"Content-Length: 63  \r\n", 63},
      {"X-Content-Length: 64\r\n", -1},
      {"X-Content-Length: 64\r\nContent-Length: 65\r\n", 65},
      {"Content-Length: \r\n", -1},
      {"Content-Length: abc\r\n", -1},
      {"Content-Length: -5\r\n", -1},
      {"Content-Length: +5\r\n", -1},
      {"Content-Length: 5 5\r\n", -1},
      {"Content-Length: 1048576\r\n", 1048576},
      {"Content-Length: 1048577\r\n", -1},
      {"Content-Length: 99999999999999999999\r\n", -1},
      {"Content-Length: 0\r\n", 0},
      {"Host: x\r\n", -1},
  };
  for (const Case& c : cases) {
    ClientState client = NewClient();
    FeedHeader(client, net::FrameHttpHeader, {"GET /any/path HTTP/1.1\r\n" + c.headers + "\r\n"});
    EXPECT_TRUE(client.header_complete) << c.headers;
    EXPECT_EQ(client.expected, c.expected) << c.headers;
  }
}

TEST(FrameHttpHeader, LargeHeaderBlocksWorkUpToTheLimitAndAreRefusedBeyond) {
  const std::string start = "POST / HTTP/1.1\r\nContent-Length: 70\r\nCookie: ";
  const std::string end = "\r\n\r\n";
  // Exactly at the limit, blank line included: accepted, delivered in 1000-byte reads.
  const std::string fits = start + std::string(net::kMaxHeaderBlockBytes - start.size() - end.size(), 'c') + end;
  std::vector<std::string> pieces;
  // The last piece may be shorter than 1000 bytes, as substr stops at the end of the string.
  for (size_t i = 0; i < fits.size(); i += 1000) pieces.push_back(fits.substr(i, 1000));
  ClientState accepted = NewClient();
  FeedHeader(accepted, net::FrameHttpHeader, pieces);
  EXPECT_TRUE(accepted.header_complete);
  EXPECT_FALSE(accepted.refused);
  EXPECT_EQ(accepted.expected, 70);

  // The filler alone is as long as the limit, so the block exceeds it by the lengths of start and
  // end.
  const std::string too_long = start + std::string(net::kMaxHeaderBlockBytes, 'c') + end;
  ClientState refused = NewClient();
  // The reader is called directly because FeedHeader expects an incomplete header to use up its
  // whole piece, while a refusal for size stops at the limit and leaves the remainder.
  const int64_t used = net::FrameHttpHeader(*net::DefaultServingRules(), refused, too_long.data(),
                                            static_cast<int64_t>(too_long.size()));
  EXPECT_TRUE(refused.refused);
  EXPECT_FALSE(refused.header_complete);
  EXPECT_EQ(used, static_cast<int64_t>(net::kMaxHeaderBlockBytes));
}

TEST(FrameHttpHeader, ExpectContinueIsNoted) {
  // Both spellings must set the flag, so the value is compared without regard to case.
  for (const std::string value : {"100-continue", "100-Continue"}) {
    ClientState client = NewClient();
    FeedHeader(client, net::FrameHttpHeader,
               {"POST / HTTP/1.1\r\nExpect: " + value + "\r\nContent-Length: 50\r\n\r\n"});
    EXPECT_TRUE(client.continue_requested);
  }
  ClientState plain = NewClient();
  FeedHeader(plain, net::FrameHttpHeader, {"POST / HTTP/1.1\r\nContent-Length: 50\r\n\r\n"});
  EXPECT_FALSE(plain.continue_requested);
}

TEST(FrameHttpHeader, ForwardedAddressIsBelievedOnlyFromTrustedProxies) {
  net::ServingRules rules;
  rules.trusted_proxies = u"10.0.0.9, 127.0.0.1";
  struct Case {
    std::u16string peer;
    std::string forwarded;
    std::u16string address;
  };
  const std::vector<Case> cases = {
      {u"127.0.0.1", "10.1.2.3, 192.168.0.1", u"192.168.0.1"},
      {u"127.0.0.1", "6.6.6.6, 10.9.9.9", u"10.9.9.9"},
      {u"127.0.0.1", "6.6.6.6, 10.9.9.9, 10.0.0.9", u"10.9.9.9"},  // trusted hops are passed over
      {u"127.0.0.1", "6.6.6.6,10.0.0.9,127.0.0.1", u"6.6.6.6"},
      {u"127.0.0.1", "10.0.0.9", u"10.0.0.9"},        // every hop trusted: the leftmost
      {u"127.0.0.1", "6.6.6.6, junk", u"127.0.0.1"},  // the walk ends at the last trusted hop
      {u"127.0.0.1", "6.6.6.6, junk, 10.0.0.9", u"10.0.0.9"},
      {u"10.0.0.9", "10.1.2.3", u"10.1.2.3"},
      {u"127.0.0.1", "0.0.0.0", u"127.0.0.1"},
      {u"127.0.0.1", "unknown", u"127.0.0.1"},
      {u"127.0.0.1", "255.255.255.255", u"127.0.0.1"},
      {u"192.168.5.5", "10.1.2.3", u"192.168.5.5"},
      {u"10.0.0.90", "10.1.2.3", u"10.0.0.90"},
  };
  for (const Case& c : cases) {
    ClientState client = NewClient(c.peer);
    FeedHeader(client, net::FrameHttpHeader,
               {"POST / HTTP/1.1\r\nX-Forwarded-For: " + c.forwarded + "\r\nContent-Length: 50\r\n\r\n"}, rules);
    EXPECT_EQ(client.address, c.address) << c.forwarded;
  }
  // Several header lines make one list, in order: the last line's rightmost entry is the nearest hop.
  ClientState split = NewClient(u"127.0.0.1");
  FeedHeader(split, net::FrameHttpHeader,
             {"POST / HTTP/1.1\r\nX-Forwarded-For: 10.1.2.3\r\nX-Forwarded-For: 6.6.6.6, 10.0.0.9\r\n"
              "Content-Length: 50\r\n\r\n"},
             rules);
  EXPECT_EQ(split.address, u"6.6.6.6");
  // A later request on the same connection without the header is the proxy's own again.
  ClientState client = NewClient(u"127.0.0.1");
  FeedHeader(client, net::FrameHttpHeader,
             {"POST / HTTP/1.1\r\nX-Forwarded-For: 10.1.2.3\r\nContent-Length: 50\r\n\r\n"}, rules);
  EXPECT_EQ(client.address, u"10.1.2.3");
  // Stands in for the end of the first request's body, where AccumulateBody clears this flag. Left
  // set, FeedHeader would treat the second header as body and not call the reader.
  client.header_complete = false;
  FeedHeader(client, net::FrameHttpHeader, {"POST / HTTP/1.1\r\nContent-Length: 50\r\n\r\n"}, rules);
  EXPECT_EQ(client.address, u"127.0.0.1");

  // With an empty list no peer is trusted, not even the loopback address.
  rules.trusted_proxies.clear();
  ClientState untrusted = NewClient(u"127.0.0.1");
  FeedHeader(untrusted, net::FrameHttpHeader,
             {"POST / HTTP/1.1\r\nX-Forwarded-For: 10.1.2.3\r\nContent-Length: 50\r\n\r\n"}, rules);
  EXPECT_EQ(untrusted.address, u"127.0.0.1");
}

// Lengths are compared as text, so 60 and 060 conflict though their numbers are equal.
// Transfer-Encoding is ambiguous with any value and even without a Content-Length. A space before
// the colon, a folded line or a line without a colon counts too, because readers differ on what
// such a line means.
TEST(HasAmbiguousFraming, RefusesEveryShapeThatTwoReadersCouldSplitDifferently) {
  struct Case {
    std::u16string fields;
    bool ambiguous;
  };
  const std::vector<Case> cases = {
      {u"Content-Length: 60\r\n", false},
      {u"Content-Length: 60\r\ncontent-length: 60\r\n", false},  // a repeated equal value says the same
      {u"Content-Length: 60\r\nContent-Length: 61\r\n", true},
      {u"Content-Length: 60\r\nContent-Length: 060\r\n", true},
      {u"Content-Length: 60\r\nTransfer-Encoding: chunked\r\n", true},
      {u"TRANSFER-ENCODING: identity\r\n", true},
      {u"Transfer-Encoding : chunked\r\nContent-Length: 60\r\n", true},
      {u"Content-Length: 60\r\n Transfer-Encoding: chunked\r\n", true},  // a folded line
      {u"Content-Length: 60\r\nX-Transfer-Encoding: chunked\r\n", false},
      {u"Host: x\r\nNoColon\r\n", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(net::HasAmbiguousFraming(u"POST / HTTP/1.1\r\n" + c.fields), c.ambiguous)
        << platform::Utf16ToUtf8(c.fields);
  // The header reader applies the same check and refuses the client. Unlike the refusal for size,
  // this one takes the whole piece, which FeedHeader verifies.
  ClientState client = NewClient();
  FeedHeader(client, net::FrameHttpHeader,
             {"POST / HTTP/1.1\r\nContent-Length: 50\r\nTransfer-Encoding: chunked\r\n\r\n"});
  EXPECT_TRUE(client.refused);
}

TEST(HeaderValue, MatchesWholeNamesAtLineStarts) {
  const std::u16string header =
      u"POST / HTTP/1.1\r\nX-Forwarded-For: 1.1.1.1\r\nforwarded-for: 2.2.2.2, 3.3.3.3\r\nEmpty:\r\nTail: \t v \r\n";
  EXPECT_EQ(net::HeaderValue(header, u"Forwarded-For", true), u"2.2.2.2");
  EXPECT_EQ(net::HeaderValue(header, u"Forwarded-For", false), u"2.2.2.2, 3.3.3.3");
  EXPECT_EQ(net::HeaderValue(header, u"x-forwarded-for", true), u"1.1.1.1");
  EXPECT_EQ(net::HeaderValue(header, u"For", false), u"");
  EXPECT_EQ(net::HeaderValue(header, u"Empty", false), u"");
  EXPECT_EQ(net::HeaderValue(header, u"Tail", false), u"v");
  // A value counts only if its line is ended, so an unterminated last line gives nothing.
  EXPECT_EQ(net::HeaderValue(u"Name: no line end", u"Name", false), u"");
}

TEST(IsValidIPv4, AcceptsOnlyUsableDottedDecimalAddresses) {
  for (const char16_t* good : {u"1.2.3.4", u"10.1.2.3", u"255.255.255.254", u"0.0.0.1", u"192.168.0.1"})
    EXPECT_TRUE(net::IsValidIPv4(good)) << platform::Utf16ToAscii(good);
  for (const char16_t* bad : {u"", u"0.0.0.0", u"255.255.255.255", u"unknown", u"1.2.3", u"1.2.3.4.5", u"256.1.1.1",
                              u"1.2.3.4 ", u" 1.2.3.4", u"01.2.3.4", u"1..3.4", u"1.2.3.", u"0x1.2.3.4", u"1234.1.1.1"})
    EXPECT_FALSE(net::IsValidIPv4(bad)) << platform::Utf16ToAscii(bad);
}

TEST(AccumulateBody, CompletesAtTheAnnouncedLengthAndLeavesTheRest) {
  ClientState client = NewClient();
  // Set by hand to the state a header reader leaves behind, which AccumulateBody builds on.
  client.header_complete = true;
  client.expected = 10;
  int64_t used = 0;
  std::string body;
  EXPECT_FALSE(net::AccumulateBody(client, "0123", 4, &used, &body));
  EXPECT_EQ(used, 4);
  const std::string rest = "456789NEXT";
  EXPECT_TRUE(net::AccumulateBody(client, rest.data(), static_cast<int64_t>(rest.size()), &used, &body));
  EXPECT_EQ(body, "0123456789");
  // The count is for this call, not the total: 10 expected minus 4 already held takes 6, so NEXT
  // stays with the caller as the start of the next message.
  EXPECT_EQ(used, 6);
  // Completion resets the client, so the same state can go straight to the header reader for a
  // pipelined request.
  EXPECT_FALSE(client.header_complete);
  EXPECT_EQ(client.expected, 0);
  EXPECT_TRUE(client.buffer.empty());
}

// The length is in UTF-16 units, not bytes: six bytes forming three two-byte letters count as 3.
// Text that is not valid UTF-8 counts one per byte.
TEST(BodyTextLength, CountsCharactersOfUtf8OrSingleByteText) {
  EXPECT_EQ(net::BodyTextLength("\xD0\x9F\xD1\x80\xD0\xB8"), 3u);
  EXPECT_EQ(net::BodyTextLength("\xF0\x9F\x98\x80"), 2u);  // one character outside the BMP: two UTF-16 units
  // Windows-1251 bytes that are not valid UTF-8.
  EXPECT_EQ(net::BodyTextLength("\xCF\xF0\xE8"), 3u);
}

// The announced length is in UTF-8 bytes: the text has 9 characters, but its one Cyrillic letter
// takes two bytes, making 10, or 0A in the prefix. The explicit 14 is the 4-byte prefix plus those
// 10, and keeps the literal's zero bytes.
TEST(FrameMessage, HttpAndLengthPrefixFraming) {
  EXPECT_EQ(net::FrameMessage(u"{\"a\":\"Я\"}", net::Framing::kHttp),
            "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Type: application/json\r\n\r\n{\"a\":\"\xD0\xAF\"}");
  EXPECT_EQ(net::FrameMessage(u"{\"a\":\"Я\"}", net::Framing::kLengthPrefix),
            std::string("\x0A\x00\x00\x00{\"a\":\"\xD0\xAF\"}", 14));
}

}  // namespace
