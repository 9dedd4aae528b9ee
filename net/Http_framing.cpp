// The HTTP request header: the header block up to the blank line, Content-Length for the body, an interim
// answer for "Expect: 100-continue", the form media type, and the forwarded client address from trusted proxies.
#include <algorithm>

#include "net/Forwarded_for.h"
#include "net/Framing.h"
#include "net/Header_lines.h"
#include "platform/Text.h"

namespace net {
namespace {

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && (IsBlank(text.front()) || text.front() < 0x20)) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() < 0x20)) text.remove_suffix(1);
  return text;
}

// Header bytes are ASCII by the protocol; anything else is kept byte for byte so that it can never match.
std::u16string HeaderText(std::string_view bytes) {
  std::u16string text(bytes.size(), u'\0');
  std::transform(bytes.begin(), bytes.end(), text.begin(),
                 [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
  return text;
}

}  // namespace

std::u16string HeaderValue(std::u16string_view header, std::u16string_view name, bool stop_at_comma) {
  size_t line = 0;
  while (line < header.size()) {
    const size_t end = header.find(u"\r\n", line);
    if (end == std::u16string_view::npos) return {};
    const std::u16string_view text = header.substr(line, end - line);
    if (text.size() > name.size() && text[name.size()] == u':' &&
        platform::EqualsIgnoreAsciiCase(text.substr(0, name.size()), name)) {
      std::u16string_view value = text.substr(name.size() + 1);
      if (stop_at_comma) value = value.substr(0, value.find(u','));
      return std::u16string(Trim(value));
    }
    line = end + 2;
  }
  return {};
}

bool IsValidIPv4(std::u16string_view text) {
  uint32_t parts[4] = {};
  size_t position = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (position >= text.size() || text[position] != u'.') return false;
      ++position;
    }
    const size_t start = position;
    uint32_t value = 0;
    while (position < text.size() && text[position] >= u'0' && text[position] <= u'9' && position - start < 3)
      value = value * 10 + (text[position++] - u'0');
    const size_t digits = position - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == u'0')) return false;
    parts[i] = value;
  }
  if (position != text.size()) return false;
  const bool all_zero = parts[0] == 0 && parts[1] == 0 && parts[2] == 0 && parts[3] == 0;
  const bool all_ones = parts[0] == 255 && parts[1] == 255 && parts[2] == 255 && parts[3] == 255;
  return !all_zero && !all_ones;
}

bool IsTrustedProxy(std::u16string_view address, std::u16string_view trusted_list) {
  if (address.empty()) return false;
  while (!trusted_list.empty()) {
    const size_t comma = trusted_list.find(u',');
    const std::u16string_view item = Trim(trusted_list.substr(0, comma));
    if (item == address) return true;
    if (comma == std::u16string_view::npos) break;
    trusted_list.remove_prefix(comma + 1);
  }
  return false;
}

int32_t ParseContentLength(std::u16string_view value) {
  if (value.empty() || value.size() > 10) return -1;
  int64_t length = 0;
  for (char16_t c : value) {
    if (c < u'0' || c > u'9') return -1;
    length = length * 10 + (c - u'0');
  }
  return length > kMaxBodyBytes ? -1 : static_cast<int32_t>(length);
}

int64_t FrameHttpHeader(const ServingRules& rules, ClientState& client, const char* bytes, int64_t count) {
  const size_t before = client.buffer.size();
  const size_t room = kMaxHeaderBlockBytes > before ? kMaxHeaderBlockBytes - before : 0;
  const size_t take = std::min(static_cast<size_t>(std::max<int64_t>(count, 0)), room);
  client.buffer.append(bytes, take);
  // A blank line split across reads is found: the search starts three bytes before the new ones.
  const size_t blank = client.buffer.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
  if (blank == std::string::npos) {
    if (client.buffer.size() >= kMaxHeaderBlockBytes) client.refused = true;
    return static_cast<int64_t>(take);
  }
  const std::u16string header = HeaderText(std::string_view(client.buffer).substr(0, blank + 2));
  if (HasAmbiguousFraming(header)) {
    client.refused = true;
    return static_cast<int64_t>(take);
  }
  client.expected = ParseContentLength(HeaderValue(header, u"Content-Length", false));
  client.head = ReadRequestHead(header);
  client.continue_requested = platform::EqualsIgnoreAsciiCase(HeaderValue(header, u"Expect", false), u"100-continue");
  // The media type alone decides, whatever parameters (a charset) follow it.
  const std::u16string content_type = HeaderValue(header, u"Content-Type", false);
  client.form_urlencoded = platform::EqualsIgnoreAsciiCase(
      Trim(std::u16string_view(content_type).substr(0, content_type.find(u';'))), u"application/x-www-form-urlencoded");
  // Each request names its own client: a proxy's kept-alive connection carries requests of many clients.
  client.address = ClientAddressBehindProxies(client.peer_address, header, rules.trusted_proxies);
  client.header_complete = true;
  client.buffer.clear();
  return static_cast<int64_t>(blank + 4 - before);
}

}  // namespace net
