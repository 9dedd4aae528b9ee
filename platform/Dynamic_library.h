// Loading a shared library and looking up its exports (used by the devhost and tests).
#pragma once
#include <string>

namespace platform {

// An opaque handle; nullptr when loading failed (LastLoadError then says why).
void* LoadDynamicLibrary(const std::string& utf8_path);
void* FindExport(void* library, const char* name);
void FreeDynamicLibrary(void* library);
// Whether the library at that path is mapped into this process now (a freed library that the system kept loaded
// still is); it is not loaded by asking.
bool DynamicLibraryLoaded(const std::string& utf8_path);
std::string LastLoadError();
// The plug-in library's file name on this system ("murmurel.cfplug.dll" / "libmurmurel.so").
const char* PluginLibraryFileName();

}  // namespace platform
