// The allowed origins and the socket's current origin, each under a lock of its own; with no origin set the
// sockets' map is never used.
#include "net/Cors.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/Text.h"

namespace net {
namespace {

std::mutex g_origins_mutex;
std::shared_ptr<const std::vector<std::u16string>> g_origins = std::make_shared<std::vector<std::u16string>>();
std::atomic<bool> g_active{false};

std::mutex g_sockets_mutex;
std::unordered_map<platform::SocketHandle, std::u16string> g_socket_origins;

std::shared_ptr<const std::vector<std::u16string>> Origins() {
  std::lock_guard lock(g_origins_mutex);
  return g_origins;
}

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
  return text;
}

std::string Ascii(std::u16string_view text) {
  return platform::Utf16ToAscii(text);
}

}  // namespace

void SetAllowedOrigins(std::u16string_view list) {
  auto origins = std::make_shared<std::vector<std::u16string>>();
  while (!list.empty()) {
    const size_t comma = list.find(u',');
    std::u16string_view item = Trim(list.substr(0, comma));
    while (!item.empty() && item.back() == u'/') item.remove_suffix(1);
    if (!item.empty()) origins->emplace_back(item);
    if (comma == std::u16string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  const bool active = !origins->empty();
  {
    std::lock_guard lock(g_origins_mutex);
    g_origins = std::move(origins);
  }
  g_active = active;
  if (!active) {
    std::lock_guard lock(g_sockets_mutex);
    g_socket_origins.clear();
  }
}

bool OriginCheckActive() {
  return g_active.load();
}

bool IsAllowedOrigin(std::u16string_view origin) {
  if (origin.empty()) return false;
  const auto origins = Origins();
  for (const std::u16string& allowed : *origins)
    if (platform::EqualsIgnoreAsciiCase(allowed, origin)) return true;
  return false;
}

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

std::string CorsHeaderLines(std::u16string_view origin) {
  return "Access-Control-Allow-Origin: " + Ascii(origin) + "\r\nVary: Origin\r\n";
}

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

void SetSocketOrigin(platform::SocketHandle socket, std::u16string_view origin) {
  std::lock_guard lock(g_sockets_mutex);
  if (origin.empty()) {
    g_socket_origins.erase(socket);
  } else {
    g_socket_origins[socket] = std::u16string(origin);
  }
}

std::string SocketCorsHeaderLines(platform::SocketHandle socket) {
  if (!OriginCheckActive()) return {};
  std::lock_guard lock(g_sockets_mutex);
  const auto found = g_socket_origins.find(socket);
  return found == g_socket_origins.end() ? std::string() : CorsHeaderLines(found->second);
}

}  // namespace net
