#include <dirent.h>
#include <unistd.h>

#include <cstdio>

#include "platform/Process_figures.h"

namespace platform {

ProcessFigures CurrentProcessFigures() {
  ProcessFigures figures;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    long long size = 0, resident = 0;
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
