/*
 * Reads the process's own figures from /proc/self and from malloc's statistics. The footprint
 * starts from the cheaper figures and adds threads, private memory and heap use. A source that
 * can't be opened leaves its figures at -1.
 */
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include "platform/Process_figures.h"

namespace platform {

ProcessFigures CurrentProcessFigures() {
  ProcessFigures figures;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    long long size = 0, resident = 0;
    // The second field counts resident pages: 1000 pages of 4096 bytes give 4096000.
    if (std::fscanf(statm, "%lld %lld", &size, &resident) == 2)
      figures.resident_bytes = resident * static_cast<long long>(sysconf(_SC_PAGESIZE));
    std::fclose(statm);
  }
  if (DIR* fds = opendir("/proc/self/fd")) {
    int64_t count = 0;
    while (const dirent* entry = readdir(fds))
      if (entry->d_name[0] != '.') ++count;
    closedir(fds);
    figures.handles = count - 1;  // the directory's own descriptor
  }
  return figures;
}

}  // namespace platform

namespace platform {

ProcessFootprint CurrentProcessFootprint() {
  ProcessFootprint footprint;
  const ProcessFigures figures = CurrentProcessFigures();
  footprint.handles = figures.handles;
  footprint.resident_bytes = figures.resident_bytes;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      long long value = 0;
      // sscanf returns 0 on lines with another label, so they change nothing.
      if (std::sscanf(line, "Threads: %lld", &value) == 1) footprint.threads = value;
      if (std::sscanf(line, "RssAnon: %lld kB", &value) == 1) footprint.private_bytes = value * 1024;
    }
    std::fclose(status);
  }
  const struct mallinfo2 heap = mallinfo2();
  // Large blocks that malloc maps separately are in hblkhd, not in uordblks, so both are added.
  footprint.heap_bytes = static_cast<int64_t>(heap.uordblks + heap.hblkhd);
  return footprint;
}

}  // namespace platform
