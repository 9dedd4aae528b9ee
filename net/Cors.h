// Cross-origin access for pages on other origins: the allowed origins (the setting AllowedOrigins), the answer to
// a preflight, the refusal of a page whose origin is not allowed, and the headers that replies to an allowed page
// carry. With no allowed origin set, a page may reach the API only from its own origin (served by the same site,
// through the same proxy), so that no other website can drive a visitor's chat; requests without an Origin
// (programs, not pages) are never checked.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "net/Serving_rules.h"

namespace net {

// How long a browser may keep a preflight's answer.
inline constexpr int kPreflightMaxAgeSeconds = 600;

// The origins of the setting AllowedOrigins (comma-separated, as "https://chat.example.org"; blanks around items,
// empty items and a trailing "/" dropped). Empty: no origin is checked.
std::vector<std::u16string> ParseAllowedOrigins(std::u16string_view list);
// Whether any origin is allowed, so requests that carry an Origin are checked.
inline bool OriginCheckActive(const ServingRules& rules) {
  return !rules.allowed_origins.empty();
}
// Whether the origin is one of those allowed (ASCII case ignored).
bool IsAllowedOrigin(const ServingRules& rules, std::u16string_view origin);
// Whether the origin is the request's own: scheme "://" and the host and port that the request's Host header names
// (ASCII case ignored; a scheme's default port may be written or left out on either side). scheme is how the request
// reached the site: "http", or what a trusted proxy states in X-Forwarded-Proto. "null", an empty origin or an
// empty Host never match.
bool IsSameOrigin(std::u16string_view origin, std::u16string_view host, std::u16string_view scheme);

// "204 No Content" with the Access-Control-Allow-* headers, for a preflight of an allowed origin.
std::string PreflightReply(std::u16string_view origin);
// "403 Forbidden" with a short text; the connection is closed after it.
std::string ForbiddenOriginReply();
// The header lines a reply to a page of an allowed origin carries, each ending with CR LF.
std::string CorsHeaderLines(std::u16string_view origin);
// The HTTP message with the lines inserted after its status line.
std::string WithHeaderLines(std::string_view framed, std::string_view lines);
// CorsHeaderLines for a reply written after its request was read (a parked get_actions), kept from the time the
// request was read: empty when no origin is checked or the origin is not allowed.
std::string LaterReplyCorsHeaderLines(const ServingRules& rules, std::u16string_view origin);

}  // namespace net
