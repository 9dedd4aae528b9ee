// INI files on Windows, through the system's profile functions.
#include <windows.h>

#include <vector>

#include "platform/Ini.h"
#include "platform/Win_text.h"

namespace platform {

std::optional<std::u16string> ReadIniValue(const std::u16string& path, const std::u16string& section,
                                           const std::u16string& key) {
  // A default that no real value has tells "missing" apart from "empty".
  static const wchar_t kMissing[] = L"\x01missing\x01";
  // Grows fourfold from 4096 up to 1048576 characters; at that size the result is taken as it is.
  std::vector<wchar_t> buffer(4096);
  for (;;) {
    const DWORD got = GetPrivateProfileStringW(ToWide(section).c_str(), ToWide(key).c_str(), kMissing, buffer.data(),
                                               static_cast<DWORD>(buffer.size()), ToWide(path).c_str());
    // A cut value is reported as the buffer size less one, so 4095 from a buffer of 4096 may be
    // incomplete and is read again.
    if (got + 1 >= buffer.size() && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    const std::wstring value(buffer.data(), got);
    if (value == kMissing) return std::nullopt;
    return FromWide(value);
  }
}

bool WriteIniValue(const std::u16string& path, const std::u16string& section, const std::u16string& key,
                   const std::u16string& value) {
  // c_str() is not null even for an empty string, so an empty value is stored as empty; a null
  // pointer would make the system delete the key.
  return WritePrivateProfileStringW(ToWide(section).c_str(), ToWide(key).c_str(), ToWide(value).c_str(),
                                    ToWide(path).c_str()) != 0;
}

}  // namespace platform
