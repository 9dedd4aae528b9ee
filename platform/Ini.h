// Windows INI files (section lines in brackets, key=value lines), read and written one key at a time. The file
// is in the ANSI code page, as the system's profile functions write it, so one file reads the same everywhere.
#pragma once
#include <optional>
#include <string>

namespace platform {

// The key's value, or nothing when the file, the section or the key is missing. Sections and keys match
// ignoring ASCII case; blanks around keys and values are dropped.
std::optional<std::u16string> ReadIniValue(const std::u16string& path, const std::u16string& section,
                                           const std::u16string& key);
// Sets one key, creating the file and the section when needed; false when the file cannot be written.
bool WriteIniValue(const std::u16string& path, const std::u16string& section, const std::u16string& key,
                   const std::u16string& value);

}  // namespace platform
