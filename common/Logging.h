// The one reporting operation of the plug-in: a record goes to the day's log file, to the log window and the main
// window when they exist, and on request to a message box. Also the log file itself (its daily roll-over and its
// reading back into the log window) and the plug-in's message boxes.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Clock.h"

namespace common {

enum LogCategory : int32_t {
  kCategoryGeneral = 0,
  kCategoryDatabase = 1,
  kCategoryEvents = 2,
  kCategoryConnections = 3
};
enum LogLevel : int32_t { kLevelNotice = 0, kLevelWarn = 1, kLevelError = 2 };

// Colours of the levels, as Windows colour values 0x00BBGGRR.
inline constexpr uint32_t kColourNotice = 0x000000;  // black
inline constexpr uint32_t kColourWarn = 0x008080;    // olive
inline constexpr uint32_t kColourError = 0x0000FF;   // red
uint32_t LevelColour(int32_t level);

// ---- Reporting ----

// Never throws for a file problem; callable from any thread. Records are serialised: the file line and the
// counters of one record never interleave with another's, and the display part reaches the windows on the main
// thread in record order without the caller ever waiting for the main thread. The box (show_box) is shown on the
// calling thread after the record is done; its kind is the level.
void Notify(const std::u16string& message, bool show_box, int32_t category, int32_t level);
void NotifyConnectionsWarning(const std::u16string& message);      // Notify(message, false, 3, 1)
void NotifyGeneral(const std::u16string& message, int32_t level);  // Notify(message, false, 0, level)
// Displays and counts a record as Notify does, without writing it to the log file (used when the log file
// cannot be opened at plug-in start).
void NotifyWithoutFile(const std::u16string& message, int32_t category, int32_t level);

// Whether records are logged at all (the FileLogging setting; on at load). Pushed by the settings code.
void SetFileLogging(bool enabled);
bool FileLogging();

// ---- The log file ----

// Makes sure the log stream is open on the file of the current local date (data folder + "logs\" +
// "yyyy.mm.dd.log"); throws std::runtime_error with the translated "LogFileCloseError" / "LogFileOpenError"
// text on failure, leaving the current log date unchanged so that the next call tries again.
void OpenDailyLogFile();
// Closes the log stream (at unload, or when the data folder changes); the next record opens the day's file.
void CloseLogFile();
// Fills the log window with the last 201 lines of the current log file, newest at the top. Call it on the main
// thread after registering the log window. Throws std::runtime_error when the file cannot be read; the caller
// hands that to the application-wide error handler.
void LoadTodayLogIntoWindow();

// The local time source for log lines and file names; an empty function restores the system clock (tests).
void SetLogClock(std::function<platform::LocalTime()> clock);

// ---- The windows ----

// The main window's part: the newest record and the error / warning counters. Called on the main thread.
class MainWindowLogSink {
 public:
  virtual ~MainWindowLogSink() = default;
  // last_log_memo: the record's text and its font colour.
  virtual void ShowLastRecord(const std::u16string& text, uint32_t colour) = 0;
  // errors_state: the error count, " / ", the warning count.
  virtual void ShowCounters(const std::u16string& text) = 0;
};

// The log window's part: inserts coloured text at the very start of its rich text (the selection set to the
// empty range at 0, its colour set, the selection replaced by the text). Called on the main thread.
class LogWindowSink {
 public:
  virtual ~LogWindowSink() = default;
  virtual void PrependText(const std::u16string& text, uint32_t colour) = 0;
};

// Registered by the windows when created and cleared (null) when destroyed, on the main thread. Records reach a
// sink only while it is registered.
void SetMainWindowSink(MainWindowLogSink* sink);
void SetLogWindowSink(LogWindowSink* sink);

// The counters: "errors / warnings", each as a plain decimal integer.
std::u16string LogCountersText();
// Sets both counters to 0 and shows that in the main window (its log button does this).
void ResetLogCounters();

// ---- Message boxes ----

// Shows a task-modal box owned by the window (null: the application window) and returns the system's button
// identifier (6 Yes, 7 No). Kinds: 1 warning, 2 error, 3 question with Yes / No, anything else information.
int ShowMessageBox(void* owner, const std::u16string& text, int32_t kind);
// The window that owns boxes shown for the application as a whole (records with show_box, start and stop
// failures): set by the windows when they exist, null otherwise.
void SetApplicationWindow(void* window);

}  // namespace common
