// The embedded API description, turned into the text rpc.discover answers.
#include "rpc/Api_description.h"

#include <cstddef>
#include <string_view>

#include "platform/Text.h"

namespace rpc {

// The bytes of docs/openrpc.json, in the source the build generates from it.
extern const unsigned char kApiDescriptionBytes[];
extern const size_t kApiDescriptionSize;

namespace {

// JSON text without the whitespace outside its strings (blank, tab, CR, LF); strings and their escapes are kept as
// written. The text is taken to be valid JSON.
std::u16string CompactJsonText(std::u16string_view json) {
  std::u16string out;
  out.reserve(json.size());
  bool in_string = false;
  bool escaped = false;
  for (const char16_t c : json) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == u'\\')
        escaped = true;
      else if (c == u'"')
        in_string = false;
    } else if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
      continue;
    } else if (c == u'"') {
      in_string = true;
    }
    out += c;
  }
  return out;
}

}  // namespace

std::u16string_view ApiDescriptionText() {
  // Lives for the library's load: the plug-in stop has joined the listener threads that ask for it.
  static const std::u16string text = CompactJsonText(platform::Utf8ToUtf16(
      std::string_view(reinterpret_cast<const char*>(kApiDescriptionBytes), kApiDescriptionSize)));
  return text;
}

}  // namespace rpc
