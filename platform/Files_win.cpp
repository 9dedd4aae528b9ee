// Files on Windows, through the wide-character Win32 and shell calls.
// The Windows headers need this order.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <fstream>

#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/Win_text.h"

namespace platform {

std::string NativePath(const std::u16string& path) {
  return Utf16ToUtf8(path);
}

static std::wstring Wide(const std::u16string& path) {
  return ToWide(path);
}

char NativeFolderSeparator() {
  return '\\';
}

bool FolderExists(const std::u16string& path) {
  // INVALID_FILE_ATTRIBUTES has every bit set, so the directory bit alone would make a missing
  // path look like a folder.
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateFolderTree(const std::u16string& path) {
  std::u16string p = path;
  for (auto& c : p)
    if (c == u'/') c = u'\\';
  // Create each prefix ending at a separator, then the whole path.
  for (size_t i = 1; i < p.size(); ++i) {
    // The root of a drive is skipped, as it cannot be created. For "C:\Chat\Murmurel\" the
    // separators at 7 and 16 give "C:\Chat" and "C:\Chat\Murmurel".
    if (p[i] != u'\\' || p[i - 1] == u':') continue;
    const std::u16string prefix = p.substr(0, i);
    if (!FolderExists(prefix)) CreateDirectoryW(Wide(prefix).c_str(), nullptr);
  }
  // Covers a path without a trailing separator, whose last folder the loop does not reach. Failed
  // creations are ignored along the way, because only the final check decides the result.
  if (!FolderExists(p)) CreateDirectoryW(Wide(p).c_str(), nullptr);
  return FolderExists(p);
}

std::vector<std::u16string> ListFiles(const std::u16string& folder, const std::u16string& extension) {
  std::vector<std::u16string> names;
  std::u16string pattern = folder;
  // "C:\Chat" and "C:\Chat\" both become "C:\Chat\*". An empty folder gets no separator, which
  // leaves "*", the current folder.
  if (!pattern.empty() && pattern.back() != u'\\' && pattern.back() != u'/') pattern += u'\\';
  pattern += u"*";
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(Wide(pattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    // In a do-while loop, continue goes on to the FindNextFileW condition, so the search still
    // advances. This also drops the "." and ".." entries.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::u16string name = FromWide(data.cFileName);
    // Without the length test, a name shorter than the extension would make the unsigned
    // subtraction wrap and substr throw.
    if (name.size() >= extension.size() &&
        EqualsIgnoreAsciiCase(std::u16string_view(name).substr(name.size() - extension.size()), extension))
      names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

bool DeleteFilePlain(const std::u16string& path) {
  return DeleteFileW(Wide(path).c_str()) != 0;
}

bool DeleteFilesToRecycleBin(const std::vector<std::u16string>& paths, void* owner_window) {
  if (paths.empty()) return true;
  std::wstring from;  // the paths separated by nulls, the list ended by a second null
  for (const auto& path : paths) {
    from += Wide(path);
    from.push_back(L'\0');
  }
  SHFILEOPSTRUCTW op{};
  op.hwnd = static_cast<HWND>(owner_window);
  op.wFunc = FO_DELETE;
  // For two paths a and b the string holds a, null, b, null; the second null at the end is the
  // terminator that c_str() supplies. The string has to stay unchanged until the shell call
  // returns.
  op.pFrom = from.c_str();
  op.fFlags = FOF_ALLOWUNDO | FOF_FILESONLY;
  if (!owner_window) op.fFlags |= FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  // The shell can return zero although the user cancelled part of the work, so the aborted flag is
  // tested as well.
  return SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted;
}

bool ReadWholeFile(const std::u16string& path, std::string& bytes) {
  std::ifstream in(Wide(path).c_str(), std::ios::binary);
  // When the open fails, the caller's bytes keep their old content; after a successful open they
  // are replaced, and an empty file gives an empty string.
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteWholeFile(const std::u16string& path, const std::string& bytes) {
  std::ofstream out(Wide(path).c_str(), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Buffered bytes may reach the disk only here, so the result is taken after the close.
  out.close();
  return !out.fail();
}

}  // namespace platform
