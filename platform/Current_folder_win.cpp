#include <windows.h>

#include <vector>

#include "platform/Current_folder.h"
#include "platform/Win_text.h"

namespace platform {

std::u16string CurrentFolder() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::vector<wchar_t> buffer(size);
  const DWORD got = GetCurrentDirectoryW(size, buffer.data());
  if (got == 0 || got >= size) return {};
  std::u16string folder = FromWide(std::wstring_view(buffer.data(), got));
  // "C:\" keeps its separator from the system; take it off like for any other folder.
  if (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  return folder;
}

}  // namespace platform
