// The request line's method and the headers a browser's request adds.
#include "net/Request_head.h"

#include "net/Framing.h"
#include "platform/Text.h"

namespace net {
namespace {

// Splits a header block's first line at its spaces into method and target, then looks up
// individual headers in the same block. Origin's presence is recorded apart from its value, so an
// empty one still counts. Upgrade is searched as a comma-separated list, and only when it names
// websocket are the other WebSocket fields filled.
bool HasToken(std::u16string_view list, std::u16string_view token) {
  while (!list.empty()) {
    const size_t comma = list.find(u',');
    std::u16string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == u' ' || item.front() == u'\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == u' ' || item.back() == u'\t')) item.remove_suffix(1);
    if (platform::EqualsIgnoreAsciiCase(item, token)) return true;
    // The last item has no comma; going on would wrap npos + 1 to 0, remove nothing and loop
    // forever.
    if (comma == std::u16string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Whether a header line of that name is present at all (an empty Origin is still an origin that is not allowed).
bool HasHeader(const std::u16string& header, std::u16string_view name) {
  size_t line = 0;
  while (line < header.size()) {
    const size_t end = header.find(u"\r\n", line);
    if (end == std::u16string::npos) return false;
    const std::u16string_view text = std::u16string_view(header).substr(line, end - line);
    // The longer size keeps the index in range, and the colon must directly follow the name, so
    // "Origin-X: a" does not match "Origin".
    if (text.size() > name.size() && text[name.size()] == u':' &&
        platform::EqualsIgnoreAsciiCase(text.substr(0, name.size()), name))
      return true;
    line = end + 2;
  }
  return false;
}

}  // namespace

RequestHead ReadRequestHead(const std::u16string& header) {
  RequestHead head;
  const size_t line_end = header.find(u"\r\n");
  const std::u16string_view request_line = std::u16string_view(header).substr(0, line_end);
  const size_t method_end = request_line.find(u' ');
  head.method = std::u16string(request_line.substr(0, method_end));
  // "GET /metrics HTTP/1.1" gives "GET" and "/metrics"; without a space the whole line is the
  // method and the target stays empty.
  if (method_end != std::u16string_view::npos) {
    const std::u16string_view rest = request_line.substr(method_end + 1);
    head.target = std::u16string(rest.substr(0, rest.find(u' ')));
  }
  head.has_origin = HasHeader(header, u"Origin");
  if (head.has_origin) head.origin = HeaderValue(header, u"Origin", false);
  head.host = HeaderValue(header, u"Host", false);
  head.forwarded_proto = HeaderValue(header, u"X-Forwarded-Proto", true);
  head.websocket_upgrade = HasToken(HeaderValue(header, u"Upgrade", false), u"websocket");
  if (head.websocket_upgrade) {
    head.connection_upgrade = HasToken(HeaderValue(header, u"Connection", false), u"upgrade");
    head.websocket_key = HeaderValue(header, u"Sec-WebSocket-Key", false);
    head.websocket_version = HeaderValue(header, u"Sec-WebSocket-Version", false);
  }
  return head;
}

}  // namespace net
