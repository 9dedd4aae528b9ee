// What a browser's HTTP request says in its header block beyond the body's framing: the method, the page's
// origin, a CORS preflight's questions and a WebSocket upgrade.
#pragma once
#include <string>

namespace net {

struct RequestHead {
  std::u16string method;  // as sent ("POST", "OPTIONS", "GET", ...)
  std::u16string target;  // the request line's target as sent ("/", "/metrics", ...)
  bool has_origin = false;
  std::u16string origin;
  std::u16string host;             // the Host header
  std::u16string forwarded_proto;  // X-Forwarded-Proto's first item, believed only from a trusted proxy
  // "Upgrade: websocket", and whether "upgrade" is among the Connection header's tokens.
  bool websocket_upgrade = false;
  bool connection_upgrade = false;
  std::u16string websocket_key;
  std::u16string websocket_version;
};

// Reads the request line and headers of one header block (lines ending with CR LF, the blank line excluded).
RequestHead ReadRequestHead(const std::u16string& header);

}  // namespace net
