// Windows-only helpers for the platform layer's own Win32 calls: UTF-16 to wchar_t and back.
#pragma once
#include <string>

namespace platform {

inline std::wstring ToWide(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());
}
inline std::u16string FromWide(std::wstring_view text) {
  return std::u16string(text.begin(), text.end());
}

}  // namespace platform
