// Header lines and the framing rules of a request header.
#include "net/Header_lines.h"

#include "platform/Text.h"

namespace net {
namespace {

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

std::u16string_view TrimBlanks(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

void ForEachHeaderLine(std::u16string_view header,
                       const std::function<bool(std::u16string_view name, std::u16string_view value)>& visit) {
  size_t line = header.find(u"\r\n");  // the request line is no field
  if (line == std::u16string_view::npos) return;
  line += 2;
  while (line < header.size()) {
    size_t end = header.find(u"\r\n", line);
    if (end == std::u16string_view::npos) end = header.size();
    const std::u16string_view text = header.substr(line, end - line);
    line = end + 2;
    if (text.empty()) continue;
    const size_t colon = text.find(u':');
    const bool go_on = colon == std::u16string_view::npos
                           ? visit({}, text)
                           : visit(text.substr(0, colon), TrimBlanks(text.substr(colon + 1)));
    if (!go_on) return;
  }
}

bool HasAmbiguousFraming(std::u16string_view header) {
  bool ambiguous = false;
  bool has_length = false;
  std::u16string_view length;
  ForEachHeaderLine(header, [&](std::u16string_view name, std::u16string_view value) {
    if (name.empty() || IsBlank(name.front()) || IsBlank(name.back())) {
      // A folded line continues the previous field; blanks before the colon make a name that some readers trim.
      ambiguous = true;
    } else if (platform::EqualsIgnoreAsciiCase(name, u"Transfer-Encoding")) {
      ambiguous = true;
    } else if (platform::EqualsIgnoreAsciiCase(name, u"Content-Length")) {
      if (has_length && value != length) ambiguous = true;
      has_length = true;
      length = value;
    }
    return !ambiguous;
  });
  return ambiguous;
}

}  // namespace net
