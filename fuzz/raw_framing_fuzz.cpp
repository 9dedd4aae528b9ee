// Fuzzes the raw TCP port's framing (the 4-byte little-endian length prefix and the body after it) through the
// protocol the raw TCP listener installs, fed in reads cut where the input says. The first input byte chooses:
//  - even: the rest is a client's bytes as they come; cut into reads they must do what they do read whole;
//  - odd: the rest is texts, framed by the product's FrameMessage and sent in cut reads; every text must reach
//    the request handler as framed (round trip), and the framed replies must read back as the handler's replies.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Served_client.h"
#include "net/Framing.h"
#include "platform/Text.h"

namespace {

fuzz::ServedProtocol* g_protocol = nullptr;

// The messages of a raw TCP stream, read with the product's own readers (prefix, then body), as the loop does.
std::vector<std::string> ReadFramedMessages(std::string_view stream, bool* complete) {
  std::vector<std::string> messages;
  net::ClientState reader;
  const char* bytes = stream.data();
  int64_t left = static_cast<int64_t>(stream.size());
  *complete = true;
  while (left > 0) {
    if (!reader.header_complete) {
      const int64_t used = net::FrameLengthPrefix(*net::DefaultServingRules(), reader, bytes, left);
      bytes += used;
      left -= used;
      if (!reader.header_complete) break;
      reader.buffer.clear();
      if (reader.expected < 0) fuzz::Fail("a framed message announced a negative length", fuzz::Shown(stream));
      if (reader.expected == 0) {
        messages.emplace_back();
        reader.header_complete = false;
        continue;
      }
    }
    int64_t used = 0;
    std::string body;
    if (net::AccumulateBody(reader, bytes, left, &used, &body)) messages.push_back(std::move(body));
    bytes += used;
    left -= used;
  }
  *complete = !reader.header_complete && reader.buffer.empty();
  return messages;
}

void CheckReplies(const fuzz::Served& served) {
  bool complete = false;
  const std::vector<std::string> framed = ReadFramedMessages(served.output, &complete);
  std::vector<std::string> expected;
  for (const std::u16string& reply : served.replies)
    if (!reply.empty()) expected.push_back(platform::Utf16ToUtf8(reply));
  if (!complete || framed != expected)
    fuzz::Fail("the framed replies do not read back as the replies", fuzz::Shown(served.output));
}

void CheckBodies(const fuzz::Served& served) {
  for (const std::string& body : served.bodies) {
    if (body.size() > static_cast<size_t>(net::kMaxBodyBytes))
      fuzz::Fail("a body past the length bound was run", std::to_string(body.size()));
    if (net::BodyTextLength(body) <= net::kShortBodyLength) fuzz::Fail("a short body was run", fuzz::Shown(body));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_protocol = new fuzz::ServedProtocol(net::Framing::kLengthPrefix);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const bool round_trip = (provider.ConsumeIntegral<uint8_t>() & 1) != 0;
  const fuzz::Splits splits = fuzz::Splits::Consume(provider);

  if (!round_trip) {
    const std::string stream = provider.ConsumeRemainingBytesAsString();
    const fuzz::Served served = g_protocol->ServeWholeAndSplit(u"127.0.0.1", stream, splits);
    CheckBodies(served);
    CheckReplies(served);
    return 0;
  }

  // Texts longer than the short-body bound, as a client would frame them.
  static const std::u16string kPadding(net::kShortBodyLength + 1, u'.');
  std::vector<std::string> sent;
  std::string stream;
  while (provider.remaining_bytes() > 0 && sent.size() < 8) {
    const std::u16string text = kPadding + platform::Utf8ToUtf16(provider.ConsumeRandomLengthString(4096));
    stream += net::FrameMessage(text, net::Framing::kLengthPrefix);
    sent.push_back(platform::Utf16ToUtf8(text));
  }
  const fuzz::Served served = g_protocol->Serve(u"127.0.0.1", splits.Apply(stream));
  if (served.closed) fuzz::Fail("a framed message closed the client", fuzz::Shown(stream));
  if (served.bodies != sent) {
    fuzz::Fail("the bodies read differ from the messages framed", std::to_string(sent.size()) + " framed, " +
                                                                      std::to_string(served.bodies.size()) +
                                                                      " read: " + fuzz::Shown(stream));
  }
  CheckReplies(served);
  return 0;
}
