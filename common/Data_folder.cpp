// The data folder as the common services see it.
#include "common/Data_folder.h"

#include <mutex>

#include "common/Logging.h"

namespace common {
namespace {

std::mutex g_mutex;
std::u16string g_data_folder;

}  // namespace

void SetDataFolder(const std::u16string& data_folder) {
  {
    std::lock_guard lock(g_mutex);
    if (g_data_folder == data_folder) return;
    g_data_folder = data_folder;
  }
  CloseLogFile();
}

std::u16string DataFolder() {
  std::lock_guard lock(g_mutex);
  return g_data_folder;
}

}  // namespace common
