/*
 * Carries Win32 module handles as plain pointers and converts UTF-8 paths to wide text for the
 * loader. LastLoadError has to follow the failed call directly, before another Win32 call on the
 * thread replaces the error code.
 */
#include <windows.h>

#include "platform/Dynamic_library.h"
#include "platform/System_error.h"
#include "platform/Text.h"
#include "platform/Win_text.h"

namespace platform {

void* LoadDynamicLibrary(const std::string& utf8_path) {
  return LoadLibraryW(ToWide(Utf8ToUtf16(utf8_path)).c_str());
}
void* FindExport(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void FreeDynamicLibrary(void* library) {
  FreeLibrary(static_cast<HMODULE>(library));
}
bool DynamicLibraryLoaded(const std::string& utf8_path) {
  // Unlike a load, this adds no reference, so there is nothing to release.
  return GetModuleHandleW(ToWide(Utf8ToUtf16(utf8_path)).c_str()) != nullptr;
}
const char* PluginLibraryFileName() {
  return "murmurel.cfplug.dll";
}

std::string LastLoadError() {
  // Read first, because fetching the message text may change it.
  const DWORD code = GetLastError();
  return Utf16ToUtf8(SystemMessageText(code)) + " (" + std::to_string(code) + ")";
}

}  // namespace platform
