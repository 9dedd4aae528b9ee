// Plug-in paths on Linux: UTF-8, backslashes as folder separators.
#include "platform/File_path.h"
#include "platform/Files.h"

namespace platform {

std::filesystem::path FileSystemPath(const std::u16string& path) {
  return std::filesystem::path(NativePath(path));
}

}  // namespace platform
