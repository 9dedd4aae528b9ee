// Plug-in paths (UTF-16, Windows form with backslashes) as std::filesystem paths, so that the standard file
// streams open them with the right encoding on every system.
#pragma once
#include <filesystem>
#include <string>

namespace platform {

// Windows: the UTF-16 path as it stands (wide-character opens). Elsewhere: UTF-8 with every backslash taken as a
// folder separator.
std::filesystem::path FileSystemPath(const std::u16string& path);

}  // namespace platform
