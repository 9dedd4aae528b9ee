// Plug-in paths on Windows: the wide path as it stands.
#include "platform/File_path.h"
#include "platform/Win_text.h"

namespace platform {

std::filesystem::path FileSystemPath(const std::u16string& path) {
  return std::filesystem::path(ToWide(path));
}

}  // namespace platform
