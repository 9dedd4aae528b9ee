// The client's address behind reverse proxies: the X-Forwarded-For chain read from the right, the way a proxy
// appends to it, so that only the hops this server trusts are passed over.
#pragma once
#include <string>
#include <string_view>

namespace net {

// The address a request came from. peer is the socket's peer; header the request's header block (each
// X-Forwarded-For line in order, joined as one list). While the address at hand is a trusted proxy, the next
// entry from the right is taken; the first one that is not a trusted proxy is the client. An entry that is not a
// valid IPv4 address ends the walk at the last trusted hop. Everything the client wrote itself sits to the left of
// what the trusted proxies appended, so it is never reached while a trusted proxy's own entry is untrusted.
std::u16string ClientAddressBehindProxies(std::u16string_view peer, std::u16string_view header,
                                          std::u16string_view trusted_list);

}  // namespace net
