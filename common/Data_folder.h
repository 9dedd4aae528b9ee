// The plug-in's data folder as the common services see it (log files, language files). The core sets it once it
// is known; common code never asks the core for it.
#pragma once
#include <string>

namespace common {

// The folder ends with a separator ("C:\\Chat\\Murmurel\\"). Setting another folder closes the open log file,
// so the next record opens the day's file in the new folder.
void SetDataFolder(const std::u16string& data_folder);
std::u16string DataFolder();

}  // namespace common
