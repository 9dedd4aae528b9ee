/*
 * Looks up Windows error text with FormatMessageW; a named module's table is searched only if that
 * module is already loaded, otherwise just the system's.
 */
#include <windows.h>

#include "platform/System_error.h"
#include "platform/Win_text.h"

namespace platform {

std::u16string SystemMessageText(uint32_t code, const std::u16string& module_name) {
  wchar_t* text = nullptr;
  // No arguments are passed, so placeholders such as %1 must stay unexpanded.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE module = nullptr;
  if (!module_name.empty()) {
    module = GetModuleHandleW(ToWide(module_name).c_str());
    if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  const DWORD size = FormatMessageW(flags, module, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                    reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string result;
  if (size && text) result = FromWide(std::wstring_view(text, size));
  // FormatMessageW allocated this buffer; the result already holds its own copy.
  if (text) LocalFree(text);
  return result;
}

}  // namespace platform
