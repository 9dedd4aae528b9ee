/*
 * Wraps the dlopen family: a handle from LoadDynamicLibrary serves FindExport until
 * FreeDynamicLibrary drops its reference, and LastLoadError reads the text dlerror holds.
 */
#include <dlfcn.h>

#include "platform/Dynamic_library.h"

namespace platform {

void* LoadDynamicLibrary(const std::string& utf8_path) {
  // RTLD_NOW makes an unresolved function fail the load here instead of at its first call.
  return dlopen(utf8_path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* FindExport(void* library, const char* name) {
  return dlsym(library, name);
}
void FreeDynamicLibrary(void* library) {
  dlclose(library);
}
bool DynamicLibraryLoaded(const std::string& utf8_path) {
  void* library = dlopen(utf8_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!library) return false;
  dlclose(library);  // the reference RTLD_NOLOAD took
  return true;
}
const char* PluginLibraryFileName() {
  return "libmurmurel.so";
}

std::string LastLoadError() {
  // Reading clears the text, so a second call in a row gives "unknown error".
  const char* error = dlerror();
  return error ? error : "unknown error";
}

}  // namespace platform
