#include <windows.h>
// psapi.h after windows.h; the K32 entry points live in kernel32 itself.
#include <psapi.h>

#include "platform/Process_figures.h"

namespace platform {

ProcessFigures CurrentProcessFigures() {
  ProcessFigures figures;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
    figures.resident_bytes = static_cast<int64_t>(counters.WorkingSetSize);
  DWORD handles = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &handles)) figures.handles = handles;
  return figures;
}

}  // namespace platform
