// Logging: the record lock around the log file and the counters, the display part handed to the main thread in
// record order, the daily log file and its reading back into the log window, and the message boxes.
#include "common/Logging.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/Data_folder.h"
#include "common/Messages.h"
#include "common/Text_utils.h"
#include "common/Translation.h"
#include "platform/File_path.h"
#include "platform/Main_thread.h"
#include "platform/Message_box.h"
#include "platform/Text.h"

namespace common {
namespace {

// ---- State ----

// Everything one record touches outside the windows, under one lock. Destroyed at unload, which closes the
// stream and so writes out the notice records still buffered.
struct LogState {
  std::recursive_mutex mutex;
  std::u16string log_date = u"0";  // "0": no log file opened yet
  std::ofstream stream;
  std::function<platform::LocalTime()> clock;
  uint64_t last_record = 0;  // sequence number of the newest record
};

LogState& Log() {
  static LogState state;
  return state;
}

std::atomic<bool> g_file_logging{true};
std::atomic<void*> g_application_window{nullptr};
std::atomic<int32_t> g_error_count{0};
std::atomic<int32_t> g_warning_count{0};

// The windows' side, used on the main thread (or under the record lock when no main thread runs). Its own lock,
// so that a thread writing a record never waits for a window update.
struct DisplayState {
  std::recursive_mutex mutex;
  MainWindowLogSink* main_window = nullptr;
  LogWindowSink* log_window = nullptr;
  // Records up to this number were read from the file by LoadTodayLogIntoWindow; their live copies still on
  // the way to the main thread must not be shown twice.
  uint64_t loaded_through = 0;
};

// Lives for the library's load: the routines posted to the main thread that use it have run or been dropped by
// the main thread's stop before the unload destroys it.
DisplayState& Display() {
  static DisplayState state;
  return state;
}

// ---- Small helpers ----

std::u16string TwoDigits(int value) {
  std::u16string text = IntToText(value);
  if (text.size() < 2) text.insert(text.begin(), u'0');
  return text;
}

platform::LocalTime Now() {
  LogState& log = Log();
  return log.clock ? log.clock() : platform::NowLocal();
}

std::u16string DateText(const platform::LocalTime& t) {
  return IntToText(t.year) + u"." + TwoDigits(t.month) + u"." + TwoDigits(t.day);
}

std::u16string TimeText(const platform::LocalTime& t) {
  return TwoDigits(t.hour) + u":" + TwoDigits(t.minute) + u":" + TwoDigits(t.second);
}

std::u16string LogFilePath(const std::u16string& date) {
  return DataFolder() + u"logs\\" + date + u".log";
}

[[noreturn]] void Fail(const char16_t* key) {
  throw std::runtime_error(platform::Utf16ToUtf8(Translate(key)));
}

std::u16string TextOf(const std::exception& e) {
  return platform::Utf8ToUtf16(e.what());
}

// The display part runs on the main thread, in record order; with no main thread (tests, tools) at once.
void Deliver(std::function<void()> task) {
  if (platform::MainThreadRunning())
    platform::Post(std::move(task));
  else
    task();
}

// ---- Display ----

struct RecordDisplay {
  uint64_t number;
  std::u16string file_error;  // the log file's failure line, empty when the line was written
  std::u16string time;
  std::u16string category_word;
  std::u16string message;
  int32_t level;
};

void ShowCountersInMainWindow() {
  DisplayState& display = Display();
  std::lock_guard lock(display.mutex);
  if (display.main_window) display.main_window->ShowCounters(LogCountersText());
}

void ShowRecord(const RecordDisplay& record) {
  DisplayState& display = Display();
  std::lock_guard lock(display.mutex);
  const uint32_t colour = LevelColour(record.level);
  if (display.log_window && record.number > display.loaded_through) {
    if (!record.file_error.empty()) display.log_window->PrependText(record.file_error, kColourWarn);
    display.log_window->PrependText(FormatText(u"%s. %s.\r\n", {record.category_word, record.message}), colour);
    display.log_window->PrependText(u"[" + record.time + u"] ", kColourNotice);
  }
  if (display.main_window) {
    display.main_window->ShowLastRecord(
        FormatText(u"[%s] %s. %s.", {record.time, record.category_word, record.message}), colour);
    display.main_window->ShowCounters(LogCountersText());
  }
}

// ---- The record ----

void WriteLine(const std::u16string& line, int32_t level) {
  LogState& log = Log();
  // A stream that failed (a full disk) stays failed: it is closed and the day's file opened again for this
  // record, so logging resumes as soon as the file can be written again.
  if (log.stream.is_open() && log.stream.fail()) {
    log.stream.close();
    log.stream.clear();
    log.log_date = std::u16string(1, u'0');
  }
  OpenDailyLogFile();
  std::ofstream& stream = log.stream;
  const std::string bytes = platform::ToAnsi(line + u"\r\n");
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (stream.fail()) Fail(u"LogFileWriteError");
  if (level != kLevelNotice) {
    stream.flush();
    if (stream.fail()) Fail(u"LogFileWriteError");
  }
}

// Steps of a record after the message was made one line: file (when asked), counters, display.
void Record(const std::u16string& message, int32_t category, int32_t level, bool write_file) {
  const int32_t category_index = category >= 0 && category <= 3 ? category : kCategoryGeneral;
  const int32_t level_index = level >= 0 && level <= 2 ? level : kLevelNotice;
  LogState& log = Log();
  std::lock_guard lock(log.mutex);
  RecordDisplay record{0, {}, TimeText(Now()), kCategoryWords[category_index], message, level_index};
  if (write_file) {
    const std::u16string line =
        FormatText(u"[%s] [%s] [%s] %s.", {record.time, kLevelWords[level_index], record.category_word, message});
    std::u16string reason;
    try {
      WriteLine(line, level_index);
    } catch (const std::exception& e) {
      reason = TextOf(e);
      if (reason.empty()) reason = u"?";
    }
    if (!reason.empty())
      record.file_error = FormatText(u"%s. " + Translate(u"LogFileError") + u".\r\n", {kCategoryWords[0], reason});
  }
  if (level_index == kLevelWarn) ++g_warning_count;
  if (level_index == kLevelError) ++g_error_count;
  record.number = ++log.last_record;
  Deliver([record] { ShowRecord(record); });
}

std::u16string OneLine(const std::u16string& message) {
  std::u16string text = message;
  for (auto& c : text)
    if (c == u'\n') c = u' ';
  for (auto& c : text)
    if (c == u'\r') c = u' ';
  return text;
}

// ---- Reading the log back ----

// Lines of the log file's bytes, split at CR LF, LF or CR; a last line without an end counts too.
std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r' && bytes[i] != '\n') continue;
    lines.push_back(bytes.substr(start, i - start));
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < bytes.size()) lines.push_back(bytes.substr(start));
  return lines;
}

// The last `wanted` lines among the first `size` bytes of the file, read backwards in chunks so that a long day's
// file is not read whole.
std::vector<std::string> TailLines(std::ifstream& in, std::uintmax_t size, size_t wanted) {
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end >= 0 && static_cast<std::uintmax_t>(end) < size) size = static_cast<std::uintmax_t>(end);
  std::string bytes;
  std::uintmax_t position = size;
  std::vector<std::string> lines;
  for (;;) {
    const std::uintmax_t count = std::min<std::uintmax_t>(65536, position);
    position -= count;
    std::string chunk(static_cast<size_t>(count), '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(position));
    in.read(chunk.data(), static_cast<std::streamsize>(count));
    chunk.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
    bytes.insert(0, chunk);
    lines = SplitLines(bytes);
    // Before the start of the file the first line may be cut; one line more than wanted makes it safe to drop.
    if (position == 0 || lines.size() > wanted || chunk.empty()) break;
  }
  if (position > 0 && !lines.empty()) lines.erase(lines.begin());
  if (lines.size() > wanted) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(wanted));
  return lines;
}

std::u16string Trimmed(const std::u16string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && text[begin] <= u' ') ++begin;
  while (end > begin && text[end - 1] <= u' ') --end;
  return text.substr(begin, end - begin);
}

// Cuts the leading "[...]" field off a log line: the text up to and including the first "]" and the one character
// after it (the blank) are removed from the line; the field is returned with its brackets.
std::u16string CutField(std::u16string& line) {
  const size_t close = line.find(u']');
  if (close == std::u16string::npos) return {};
  std::u16string field = line.substr(0, close + 1);
  line.erase(0, std::min(line.size(), close + 2));
  return field;
}

// The word inside a field's brackets: from the second character to the "]".
std::u16string FieldWord(const std::u16string& field) {
  return field.size() < 2 ? std::u16string() : field.substr(1, field.size() - 2);
}

}  // namespace

// ---- Public operations ----

uint32_t LevelColour(int32_t level) {
  switch (level) {
    case kLevelWarn:
      return kColourWarn;
    case kLevelError:
      return kColourError;
    default:
      return kColourNotice;
  }
}

void Notify(const std::u16string& message, bool show_box, int32_t category, int32_t level) {
  try {
    const std::u16string text = OneLine(message);
    if (FileLogging()) Record(text, category, level, true);
    if (show_box) ShowMessageBox(nullptr, text, level);
  } catch (...) {
    // Nothing of a record's handling reaches the caller: records are made in catch blocks, destructors, thread
    // entries and window procedures, where an exception must not start.
  }
}

void NotifyConnectionsWarning(const std::u16string& message) {
  Notify(message, false, kCategoryConnections, kLevelWarn);
}

void NotifyGeneral(const std::u16string& message, int32_t level) {
  Notify(message, false, kCategoryGeneral, level);
}

void NotifyWithoutFile(const std::u16string& message, int32_t category, int32_t level) {
  try {
    if (FileLogging()) Record(OneLine(message), category, level, false);
  } catch (...) {
    // As Notify: nothing of a record's handling reaches the caller.
  }
}

void SetFileLogging(bool enabled) {
  g_file_logging = enabled;
}
bool FileLogging() {
  return g_file_logging;
}

void OpenDailyLogFile() {
  LogState& log = Log();
  std::lock_guard lock(log.mutex);
  const std::u16string today = DateText(Now());
  if (today == log.log_date) return;
  if (log.stream.is_open()) {
    const bool failed_before = log.stream.fail();
    log.stream.close();
    if (failed_before || log.stream.fail()) Fail(u"LogFileCloseError");
  }
  log.stream.clear();
  // Without a data folder there is no logs folder: nothing is written beside the working folder.
  if (DataFolder().empty()) Fail(u"LogFileOpenError");
  log.stream.open(platform::FileSystemPath(LogFilePath(today)), std::ios::binary | std::ios::app);
  if (!log.stream.is_open()) {
    log.stream.clear();
    Fail(u"LogFileOpenError");
  }
  log.log_date = today;
}

void CloseLogFile() {
  LogState& log = Log();
  std::lock_guard lock(log.mutex);
  if (log.stream.is_open()) log.stream.close();
  log.stream.clear();
  log.log_date = std::u16string(1, u'0');  // "0": no log file opened
}

void LoadTodayLogIntoWindow() {
  std::u16string path;
  uint64_t loaded_through = 0;
  std::uintmax_t size = static_cast<std::uintmax_t>(-1);
  {
    // The flush, the file's length and the record number together: every record up to loaded_through is in
    // the first `size` bytes, every later one is shown live.
    LogState& log = Log();
    std::lock_guard lock(log.mutex);
    if (log.stream.is_open()) log.stream.flush();
    path = LogFilePath(log.log_date);
    loaded_through = log.last_record;
    std::error_code error;
    const auto length = std::filesystem::file_size(platform::FileSystemPath(path), error);
    if (!error) size = length;
  }
  DisplayState& display = Display();
  {
    std::lock_guard lock(display.mutex);
    display.loaded_through = loaded_through;
  }
  std::ifstream in(platform::FileSystemPath(path), std::ios::binary);
  if (!in)
    throw std::runtime_error(platform::Utf16ToUtf8(FormatText(u"%s: \"%s\"", {Translate(u"LogFileOpenError"), path})));
  // At most the last 201 lines: all of them when the file has 200 or fewer.
  const std::vector<std::string> lines = TailLines(in, size, 201);

  std::lock_guard lock(display.mutex);
  if (!display.log_window) return;
  int32_t level = kLevelNotice;
  for (const std::string& line : lines) {
    std::u16string rest = Trimmed(platform::FromAnsi(line));
    const std::u16string time = CutField(rest);
    const std::u16string level_word = FieldWord(CutField(rest));
    const std::u16string category_word = FieldWord(CutField(rest));
    for (int32_t candidate = 0; candidate < 3; ++candidate)
      if (level_word == kLevelWords[candidate]) level = candidate;
    display.log_window->PrependText(FormatText(u"%s. %s\r\n", {category_word, rest}), LevelColour(level));
    display.log_window->PrependText(FormatText(u"%s ", {time}), kColourNotice);
  }
}

void SetLogClock(std::function<platform::LocalTime()> clock) {
  LogState& log = Log();
  std::lock_guard lock(log.mutex);
  log.clock = std::move(clock);
}

void SetMainWindowSink(MainWindowLogSink* sink) {
  DisplayState& display = Display();
  std::lock_guard lock(display.mutex);
  display.main_window = sink;
}

void SetLogWindowSink(LogWindowSink* sink) {
  DisplayState& display = Display();
  std::lock_guard lock(display.mutex);
  display.log_window = sink;
}

std::u16string LogCountersText() {
  return IntToText(g_error_count.load()) + u" / " + IntToText(g_warning_count.load());
}

void ResetLogCounters() {
  {
    std::lock_guard lock(Log().mutex);
    g_error_count = 0;
    g_warning_count = 0;
  }
  if (platform::IsMainThread() || !platform::MainThreadRunning())
    ShowCountersInMainWindow();
  else
    platform::Post(ShowCountersInMainWindow);
}

void SetApplicationWindow(void* window) {
  g_application_window = window;
}

int ShowMessageBox(void* owner, const std::u16string& text, int32_t kind) {
  const char16_t* caption = kBoxCaptionInformation;
  uint32_t flags = platform::kBoxIconInformation;
  switch (kind) {
    case 1:
      caption = kBoxCaptionWarning;
      flags = platform::kBoxIconWarning;
      break;
    case 2:
      caption = kBoxCaptionError;
      flags = platform::kBoxIconError;
      break;
    case 3:
      caption = kBoxCaptionQuestion;
      flags = platform::kBoxIconQuestion | platform::kBoxYesNo;
      break;
    default:
      break;
  }
  if (!owner) owner = g_application_window;
  return platform::ShowSystemMessageBox(owner, text, caption, platform::kBoxTaskModal | flags);
}

}  // namespace common
