#include <windows.h>
// psapi.h after windows.h; the K32 entry points live in kernel32 itself.
#include <psapi.h>
// tlhelp32.h after windows.h as well.
#include <tlhelp32.h>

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

ProcessFootprint CurrentProcessFootprint() {
  ProcessFootprint footprint;
  const ProcessFigures figures = CurrentProcessFigures();
  footprint.handles = figures.handles;
  footprint.resident_bytes = figures.resident_bytes;
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters))
    footprint.private_bytes = static_cast<int64_t>(counters.PrivateUsage);
  // The snapshot lists every thread of the system; this process's are counted.
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    int64_t count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
      if (entry.th32OwnerProcessID == self) ++count;
    CloseHandle(snapshot);
    footprint.threads = count;
  }
  // Every heap of the process: the C runtime's may be one of its own. Each is locked while it is walked.
  HANDLE heaps[64];
  const DWORD heap_count = GetProcessHeaps(64, heaps);
  if (heap_count > 0 && heap_count <= 64) {
    int64_t busy = 0;
    for (DWORD i = 0; i < heap_count; ++i) {
      if (!HeapLock(heaps[i])) continue;
      PROCESS_HEAP_ENTRY entry{};
      while (HeapWalk(heaps[i], &entry))
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
      HeapUnlock(heaps[i]);
    }
    footprint.heap_bytes = busy;
  }
  return footprint;
}

}  // namespace platform
