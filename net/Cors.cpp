// Origins: the allowed ones come with the serving rules; the headers a later reply needs are kept in the client's
// record.
#include "net/Cors.h"

#include <vector>

#include "platform/Text.h"

namespace net {
namespace {

// Strips only spaces and tabs. The result is a view into the caller's text, and a blank text comes
// back empty.
std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
  return text;
}

std::string Ascii(std::u16string_view text) {
  return platform::Utf16ToAscii(text);
}

// A host with its port: the host in lower case (a bracketed IPv6 address whole) and the port, or default_port when
// none is written. False when the port is not a plain number.
bool SplitHostAndPort(std::u16string_view text, std::u16string_view default_port, std::u16string& host,
                      std::u16string_view& port) {
  // A colon starts a port only when it follows the last "]": "[::1]:8080" splits into "[::1]" and
  // "8080", while "[::1]" keeps default_port because its last colon is inside the brackets.
  const size_t bracket = text.rfind(u']');
  const size_t colon = text.rfind(u':');
  port = default_port;
  if (colon != std::u16string_view::npos && (bracket == std::u16string_view::npos || colon > bracket)) {
    port = text.substr(colon + 1);
    text = text.substr(0, colon);
    // The length is checked before leading zeros go, so "0080" becomes "80" but "000080" is
    // refused. Dropping the zeros lets callers compare ports as text.
    if (port.empty() || port.size() > 5) return false;
    for (char16_t c : port)
      if (c < u'0' || c > u'9') return false;
    while (port.size() > 1 && port.front() == u'0') port.remove_prefix(1);
  }
  if (text.empty()) return false;
  // The host is copied because it is lowered in place; port stays a view into text or
  // default_port, so those must outlive it.
  host.assign(text.begin(), text.end());
  for (char16_t& c : host)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return true;
}

}  // namespace

bool IsSameOrigin(std::u16string_view origin, std::u16string_view host, std::u16string_view scheme) {
  std::u16string_view default_port;
  if (platform::EqualsIgnoreAsciiCase(scheme, u"http"))
    default_port = u"80";
  else if (platform::EqualsIgnoreAsciiCase(scheme, u"https"))
    default_port = u"443";
  else
    return false;
  const size_t separator = origin.find(u"://");
  // "null" and an empty origin end here, as neither contains "://".
  if (separator == std::u16string_view::npos || !platform::EqualsIgnoreAsciiCase(origin.substr(0, separator), scheme))
    return false;
  const std::u16string_view origin_host = origin.substr(separator + 3);
  // An origin is scheme, host and port only: anything else (a path, user information) is no origin of a page.
  if (origin_host.find_first_of(u"/@?#") != std::u16string_view::npos) return false;
  std::u16string origin_name, host_name;
  std::u16string_view origin_port, host_port;
  return SplitHostAndPort(origin_host, default_port, origin_name, origin_port) &&
         SplitHostAndPort(host, default_port, host_name, host_port) && origin_name == host_name &&
         origin_port == host_port;
}

std::vector<std::u16string> ParseAllowedOrigins(std::u16string_view list) {
  std::vector<std::u16string> origins;
  while (!list.empty()) {
    const size_t comma = list.find(u',');
    std::u16string_view item = Trim(list.substr(0, comma));
    while (!item.empty() && item.back() == u'/') item.remove_suffix(1);
    if (!item.empty()) origins.emplace_back(item);
    if (comma == std::u16string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return origins;
}

bool IsAllowedOrigin(const ServingRules& rules, std::u16string_view origin) {
  if (origin.empty()) return false;
  for (const std::u16string& allowed : rules.allowed_origins)
    if (platform::EqualsIgnoreAsciiCase(allowed, origin)) return true;
  return false;
}

// The origin is not checked here, so the caller must have done that.
std::string PreflightReply(std::u16string_view origin) {
  return "HTTP/1.1 204 No Content\r\n" + CorsHeaderLines(origin) +
         "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\n"
         "Access-Control-Allow-Headers: Content-Type\r\n"
         "Access-Control-Max-Age: " +
         std::to_string(kPreflightMaxAgeSeconds) + "\r\nContent-Length: 0\r\n\r\n";
}

std::string ForbiddenOriginReply() {
  const std::string body = "Origin not allowed";
  return "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The reply names the one origin it is for, so Vary tells caches not to reuse it for a page of
// another origin.
std::string CorsHeaderLines(std::u16string_view origin) {
  return "Access-Control-Allow-Origin: " + Ascii(origin) + "\r\nVary: Origin\r\n";
}

// Each inserted line must bring its own CR LF, or it would run into the next header. The body is
// untouched, so its Content-Length still holds. A message without CR LF comes back unchanged.
std::string WithHeaderLines(std::string_view framed, std::string_view lines) {
  const size_t status_end = framed.find("\r\n");
  if (status_end == std::string_view::npos) return std::string(framed);
  std::string out;
  out.reserve(framed.size() + lines.size());
  out.append(framed.substr(0, status_end + 2));
  out.append(lines);
  out.append(framed.substr(status_end + 2));
  return out;
}

// The empty result can go to WithHeaderLines as it is, which then adds nothing.
std::string LaterReplyCorsHeaderLines(const ServingRules& rules, std::u16string_view origin) {
  if (!OriginCheckActive(rules) || !IsAllowedOrigin(rules, origin)) return {};
  return CorsHeaderLines(origin);
}

}  // namespace net
