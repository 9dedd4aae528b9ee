// Shared pieces of the logging and localization tests: a temporary data folder, a fixed log clock, and window
// sinks that record what they are given.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/Data_folder.h"
#include "common/Logging.h"
#include "common/Translation.h"
#include "common/Translation_testing.h"
#include "platform/Files.h"
#include "platform/Message_box.h"
#include "platform/Random.h"
#include "platform/Text.h"

namespace test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    path_ = std::filesystem::temp_directory_path() /
            ("murmurel-test-" + platform::Utf16ToAscii(platform::SecureRandomHex128()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder in the plug-in's form, ending with a separator.
  std::u16string Folder() const { return path_.u16string() + u"\\"; }

 private:
  std::filesystem::path path_;
};

// A text as the log file keeps it: through the ANSI code page and back. Natively (Windows-1251) Cyrillic
// survives; under a Western code page it reads back as "?".
inline std::u16string AsLogged(const std::u16string& text) {
  return platform::FromAnsi(platform::ToAnsi(text));
}

struct Prepended {
  std::u16string text;
  uint32_t colour;
  bool operator==(const Prepended&) const = default;
};

inline void PrintTo(const Prepended& p, std::ostream* out) {
  *out << "{\"" << platform::Utf16ToUtf8(p.text) << "\", 0x" << std::hex << p.colour << std::dec << "}";
}

class RecordingLogWindow : public common::LogWindowSink {
 public:
  void PrependText(const std::u16string& text, uint32_t colour) override {
    std::lock_guard lock(mutex);
    calls.push_back({text, colour});
  }
  // The window's text as the rich text control would show it: every insertion at the very start.
  std::u16string Text() const {
    std::lock_guard lock(mutex);
    std::u16string text;
    for (const auto& call : calls) text.insert(0, call.text);
    return text;
  }
  std::vector<Prepended> Calls() const {
    std::lock_guard lock(mutex);
    return calls;
  }

  mutable std::mutex mutex;
  std::vector<Prepended> calls;
};

class RecordingMainWindow : public common::MainWindowLogSink {
 public:
  void ShowLastRecord(const std::u16string& text, uint32_t colour) override {
    std::lock_guard lock(mutex);
    records.push_back({text, colour});
  }
  void ShowCounters(const std::u16string& text) override {
    std::lock_guard lock(mutex);
    counters.push_back(text);
  }

  mutable std::mutex mutex;
  std::vector<Prepended> records;
  std::vector<std::u16string> counters;
};

struct ShownBox {
  std::u16string text;
  std::u16string caption;
  uint32_t flags;
};

// Each test gets its own data folder with a logs folder, a fixed clock, file logging on, the English table,
// recording windows and a box hook; everything is put back afterwards.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder.path() / "logs");
    common::SetDataFolder(folder.Folder());
    SetClock({2026, 12, 14, 9, 15, 2});
    common::SetFileLogging(true);
    common::testing::ClearTranslations();
    common::LoadLanguage(u"en");
    common::ResetLogCounters();
    common::SetLogWindowSink(&log_window);
    common::SetMainWindowSink(&main_window);
    platform::SetMessageBoxHook([this](const platform::MessageBoxRequest& request) {
      std::lock_guard lock(boxes_mutex);
      boxes.push_back({request.text, request.caption, request.flags});
      return box_answer;
    });
  }
  void TearDown() override {
    platform::SetMessageBoxHook({});
    common::SetLogWindowSink(nullptr);
    common::SetMainWindowSink(nullptr);
    common::CloseLogFile();
    common::SetDataFolder(u"");
    common::SetLogClock({});
    common::SetFileLogging(true);
    common::ResetLogCounters();
    common::testing::ClearTranslations();
  }

  void SetClock(platform::LocalTime time) {
    common::SetLogClock([time] { return time; });
  }
  std::u16string LogPath(const std::u16string& date) const { return folder.Folder() + u"logs\\" + date + u".log"; }
  std::string ReadLog(const std::u16string& date) const {
    std::string bytes;
    platform::ReadWholeFile(LogPath(date), bytes);
    return bytes;
  }

  TempFolder folder;
  RecordingLogWindow log_window;
  RecordingMainWindow main_window;
  std::mutex boxes_mutex;
  std::vector<ShownBox> boxes;
  int box_answer = platform::kAnswerOk;
};

}  // namespace test
