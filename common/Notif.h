// The one reporting operation of the plug-in: a record goes to the day's log file, to the log window and the main
// window when they exist, and on request to a message box.
#pragma once
#include <cstdint>
#include <string>

namespace common {

enum LogCategory : int32_t { kCategoryGeneral = 0, kCategoryDatabase = 1, kCategoryEvents = 2, kCategoryConnections = 3 };
enum LogLevel : int32_t { kLevelNotice = 0, kLevelWarn = 1, kLevelError = 2 };

// Never throws for a file problem; callable from any thread.
void Notify(const std::u16string& message, bool show_box, int32_t category, int32_t level);
void NotifyConnectionsWarning(const std::u16string& message);
void NotifyGeneral(const std::u16string& message, int32_t level);

// Makes sure the log stream is open on the file of the current local date; throws std::runtime_error with the
// translated "LogFileCloseError" / "LogFileOpenError" text on failure.
void OpenDailyLogFile();

}  // namespace common
