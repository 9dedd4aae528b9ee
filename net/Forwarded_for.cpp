// X-Forwarded-For from the right.
#include "net/Forwarded_for.h"

#include <vector>

#include "net/Framing.h"
#include "net/Header_lines.h"
#include "platform/Text.h"

namespace net {

// Starts from the socket's peer and, only when that is a trusted proxy, gathers the entries of all
// X-Forwarded-For lines into one list and walks it backwards, replacing the address at each step.
std::u16string ClientAddressBehindProxies(std::u16string_view peer, std::u16string_view header,
                                          std::u16string_view trusted_list) {
  std::u16string address(peer);
  if (!IsTrustedProxy(address, trusted_list)) return address;
  std::vector<std::u16string_view> entries;
  ForEachHeaderLine(header, [&](std::u16string_view name, std::u16string_view value) {
    if (!platform::EqualsIgnoreAsciiCase(name, u"X-Forwarded-For")) return true;
    while (!value.empty()) {
      const size_t comma = value.find(u',');
      std::u16string_view item = value.substr(0, comma);
      while (!item.empty() && (item.front() == u' ' || item.front() == u'\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == u' ' || item.back() == u'\t')) item.remove_suffix(1);
      // An empty item between two commas is kept; it fails IsValidIPv4 later and so ends the walk.
      entries.push_back(item);
      if (comma == std::u16string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
    return true;
  });
  // With P and B trusted, peer P and "X, A, B" give B, then A, and X is never looked at.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!IsValidIPv4(*it)) break;
    address.assign(*it);
    if (!IsTrustedProxy(address, trusted_list)) break;
  }
  return address;
}

}  // namespace net
