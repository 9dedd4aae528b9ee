// Fuzzes the HTTP port's request road before the request handler: the header block and its framing rules
// (Http_framing, Header_lines), the request head (Request_head), the forwarded address (Forwarded_for), the CORS
// answers (Cors, Browser_requests) and, after an upgrade, the WebSocket frames, all through the protocol the HTTP
// listener installs. The input's first byte chooses the allowed origins and the peer (a trusted proxy or not);
// then come the read cuts, then the client's bytes. Properties: a cut into reads changes nothing; every request
// run names the peer or a valid IPv4 address as its client; no short or oversized body is run; the replies in
// the output read back, as HTTP messages, as the handler's replies.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Served_client.h"
#include "net/Cors.h"
#include "net/Framing.h"
#include "platform/Text.h"

namespace {

fuzz::ServedProtocol* g_protocol = nullptr;
// The two ways an operator may set the origins up, each with the same trusted proxies.
std::shared_ptr<const net::ServingRules> g_own_site_rules;
std::shared_ptr<const net::ServingRules> g_allowed_origins_rules;

// The length a reply's Content-Length line announces; -1 when it has none.
int64_t ContentLength(std::string_view head) {
  const std::string_view name = "\r\nContent-Length: ";
  const size_t at = head.find(name);
  if (at == std::string_view::npos) return -1;
  int64_t length = 0;
  for (size_t i = at + name.size(); i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i)
    length = length * 10 + (head[i] - '0');
  return length;
}

// Reads the output as HTTP messages up to a 101 (after which WebSocket frames follow) and checks that the 200
// replies carry the handler's replies in order.
void CheckReplies(const fuzz::Served& served) {
  std::vector<std::string> expected;
  for (const std::u16string& reply : served.replies)
    if (!reply.empty()) expected.push_back(platform::Utf16ToUtf8(reply));
  std::vector<std::string> bodies;
  std::string_view rest = served.output;
  while (!rest.empty()) {
    if (rest.substr(0, 9) != "HTTP/1.1 ") fuzz::Fail("the output holds no HTTP message here", fuzz::Shown(rest));
    const size_t end = rest.find("\r\n\r\n");
    if (end == std::string_view::npos) fuzz::Fail("an HTTP message in the output has no end", fuzz::Shown(rest));
    const std::string_view head = rest.substr(0, end + 2);
    const std::string_view status = rest.substr(9, 3);
    rest.remove_prefix(end + 4);
    if (status == "101") break;
    const int64_t length = ContentLength(head);
    if (length < 0) {
      if (status != "100" && status != "204") fuzz::Fail("a reply has no length", fuzz::Shown(head));
      continue;
    }
    if (static_cast<uint64_t>(length) > rest.size()) fuzz::Fail("a reply's body is cut", fuzz::Shown(served.output));
    if (status == "200") bodies.emplace_back(rest.substr(0, static_cast<size_t>(length)));
    rest.remove_prefix(static_cast<size_t>(length));
  }
  // After an upgrade the replies go out as WebSocket frames; those are the WebSocket target's to read.
  if (bodies.size() > expected.size() || !std::equal(bodies.begin(), bodies.end(), expected.begin()))
    fuzz::Fail("the HTTP replies do not read back as the handler's replies", fuzz::Shown(served.output));
  if (rest.empty() && bodies.size() != expected.size())
    fuzz::Fail("a reply is missing from the output", fuzz::Shown(served.output));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  net::ServingRules rules;
  rules.trusted_proxies = u"10.0.0.9, 127.0.0.1";
  g_own_site_rules = std::make_shared<const net::ServingRules>(rules);
  rules.allowed_origins = net::ParseAllowedOrigins(u"https://chat.example.org, http://localhost:8080/");
  g_allowed_origins_rules = std::make_shared<const net::ServingRules>(rules);
  g_protocol = new fuzz::ServedProtocol(net::Framing::kHttp);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const uint8_t choice = provider.ConsumeIntegral<uint8_t>();
  g_protocol->SetRules((choice & 1) != 0 ? g_allowed_origins_rules : g_own_site_rules);
  const std::u16string peer = (choice & 2) != 0 ? u"127.0.0.1" : u"192.168.5.5";
  const fuzz::Splits splits = fuzz::Splits::Consume(provider);
  const std::string stream = provider.ConsumeRemainingBytesAsString();

  const fuzz::Served served = g_protocol->ServeWholeAndSplit(peer, stream, splits);
  for (size_t i = 0; i < served.bodies.size(); ++i) {
    const std::u16string& address = served.addresses[i];
    if (address != peer && !net::IsValidIPv4(address))
      fuzz::Fail("a request names a client that is neither the peer nor an IPv4 address",
                 platform::Utf16ToUtf8(address));
    if (served.bodies[i].size() > static_cast<size_t>(net::kMaxBodyBytes)) fuzz::Fail("an oversized body was run");
    if (net::BodyTextLength(served.bodies[i]) <= net::kShortBodyLength)
      fuzz::Fail("a short body was run", fuzz::Shown(served.bodies[i]));
  }
  CheckReplies(served);
  return 0;
}
