// Files on Linux, through std::filesystem; backslashes in the plug-in's paths are folder separators here.
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/Files.h"
#include "platform/Text.h"

namespace platform {
namespace fs = std::filesystem;

std::string NativePath(const std::u16string& path) {
  // Changes a copy; "Murmurel\a.jpg" becomes "Murmurel/a.jpg".
  std::u16string p = path;
  for (auto& c : p)
    if (c == u'\\') c = u'/';
  return Utf16ToUtf8(p);
}

char NativeFolderSeparator() {
  return '/';
}

bool FolderExists(const std::u16string& path) {
  // With an error code the query does not throw; a path that cannot be examined counts as no
  // folder.
  std::error_code ec;
  return fs::is_directory(NativePath(path), ec);
}

bool FileExists(const std::u16string& path) {
  std::error_code ec;
  return fs::is_regular_file(NativePath(path), ec);
}

bool CreateFolderTree(const std::u16string& path) {
  std::error_code ec;
  fs::create_directories(NativePath(path), ec);
  // create_directories also returns false when the folder was already there, so the answer comes
  // from a fresh look instead.
  return FolderExists(path);
}

std::vector<std::u16string> ListFiles(const std::u16string& folder, const std::u16string& extension) {
  std::vector<std::u16string> names;
  std::error_code ec;
  // An error from is_regular_file does not end the listing: increment sets ec anew before the loop
  // tests it. A folder that cannot be opened gives an empty list.
  for (fs::directory_iterator it(NativePath(folder), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::u16string name = Utf8ToUtf16(it->path().filename().string());
    // The length test has to come first: for the name "a" and ".jpg", 1 - 4 would wrap around and
    // substr would throw.
    if (name.size() >= extension.size() &&
        EqualsIgnoreAsciiCase(std::u16string_view(name).substr(name.size() - extension.size()), extension))
      names.push_back(name);
  }
  return names;
}

bool DeleteFilePlain(const std::u16string& path) {
  std::error_code ec;
  return fs::remove(NativePath(path), ec);
}

bool DeleteFilesToRecycleBin(const std::vector<std::u16string>& paths, void* /*owner_window*/) {
  bool all = true;
  // The delete stands before the && so that one failure does not keep the remaining files from
  // being tried.
  for (const auto& path : paths) all = DeleteFilePlain(path) && all;
  return all;
}

bool ReadWholeFile(const std::u16string& path, std::string& bytes) {
  std::ifstream in(NativePath(path), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteWholeFile(const std::u16string& path, const std::string& bytes) {
  std::ofstream out(NativePath(path), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing writes out what is still buffered, so a full disk shows up in the fail() test below.
  out.close();
  return !out.fail();
}

}  // namespace platform
