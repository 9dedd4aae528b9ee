// The default handler on Windows: ShellExecuteW with the "open" verb.
#include <windows.h>
// After windows.h, which it needs:
#include <shellapi.h>

#include "platform/Shell.h"
#include "platform/Win_text.h"

namespace platform {

bool OpenWithDefaultHandler(const std::u16string& address) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", ToWide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

}  // namespace platform
