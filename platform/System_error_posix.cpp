#include <cstring>

#include "platform/System_error.h"
#include "platform/Text.h"

namespace platform {

std::u16string SystemMessageText(uint32_t code, const std::u16string&) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  return Utf8ToUtf16(text ? text : "") + u"\r\n";
}

}  // namespace platform
