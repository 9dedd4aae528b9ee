// The ANSI code page on Windows: whatever CP_ACP is on the server.
#include <windows.h>

#include "platform/Text.h"
#include "platform/Win_text.h"

namespace platform {

std::string ToAnsi(std::u16string_view text) {
  // The Win32 conversion calls treat a length of zero as an error, so empty text is answered here.
  if (text.empty()) return {};
  const std::wstring wide = ToWide(text);
  // With no output buffer the call only measures; in a multibyte code page the byte count can
  // exceed the UTF-16 unit count.
  const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, "?", nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, "?", nullptr);
  return out;
}

std::u16string FromAnsi(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  // A failed measurement returns 0, which ends in an empty result.
  std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), size);
  return FromWide(wide);
}

}  // namespace platform
