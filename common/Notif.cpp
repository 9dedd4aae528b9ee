/*
 * Appends log records as text lines to a file named after the local date. Notify builds the line
 * first, then takes the lock, lets OpenDailyLogFile change files if the date has changed, and
 * writes. One mutex guards the stream and its date; it is recursive because OpenDailyLogFile locks
 * it again inside Notify.
 */
#include "common/Notif.h"

#include <fstream>
#include <mutex>
#include <stdexcept>

#include "common/L18n.h"
#include "common/Text_utils.h"
#include "core/Plug_init.h"
#include "core/Settings.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace common {
namespace {

std::recursive_mutex g_mutex;
// Equals no "yyyy.mm.dd" text, so the first call goes on to open a file.
std::u16string g_log_date = u"0";
std::ofstream g_stream;

const char16_t* const kCategoryWords[] = {u"Общие", u"БД", u"События", u"Соединения"};
const char16_t* const kLevelWords[] = {u"notice", u"warn", u"error"};

std::u16string Two(int v) { return (v < 10 ? u"0" : u"") + IntToText(v); }

}  // namespace

void OpenDailyLogFile() {
  std::lock_guard lock(g_mutex);
  const platform::LocalTime now = platform::NowLocal();
  const std::u16string today = IntToText(now.year) + u"." + Two(now.month) + u"." + Two(now.day);
  if (today == g_log_date) return;
  if (g_stream.is_open()) {
    g_stream.close();
    if (g_stream.fail()) throw std::runtime_error(platform::Utf16ToUtf8(Translate(u"LogFileCloseError")));
  }
  g_stream.clear();
  // Append mode keeps the day's earlier lines after a restart; binary mode keeps "\r\n" from being
  // written as "\r\r\n" on Windows.
  g_stream.open(platform::NativePath(core::DataFolder() + u"logs\\" + today + u".log"),
                std::ios::binary | std::ios::app);
  if (!g_stream.is_open()) throw std::runtime_error(platform::Utf16ToUtf8(Translate(u"LogFileOpenError")));
  g_log_date = today;
}

void Notify(const std::u16string& message, bool, int32_t category, int32_t level) {
  try {
    std::u16string text = message;
    // A record must stay on one line, so "\r\n" becomes two spaces.
    for (auto& c : text)
      if (c == u'\n' || c == u'\r') c = u' ';
    if (!core::FileLoggingEnabled()) return;
    // Both numbers index the word tables below, so one outside its table becomes 0.
    if (category < 0 || category > 3) category = 0;
    if (level < 0 || level > 2) level = 0;
    const platform::LocalTime now = platform::NowLocal();
    const std::u16string time = Two(now.hour) + u":" + Two(now.minute) + u":" + Two(now.second);
    const std::u16string line = FormatText(u"[%s] [%s] [%s] %s.", {time, kLevelWords[level], kCategoryWords[category], text});
    std::lock_guard lock(g_mutex);
    OpenDailyLogFile();
    const std::string bytes = platform::ToAnsi(line + u"\r\n");
    g_stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Warnings and errors leave the stream's buffer at once; notices may wait there until a later
    // flush or the close.
    if (level != 0) g_stream.flush();
  } catch (...) {
    // A log file problem never reaches the caller.
  }
}

void NotifyConnectionsWarning(const std::u16string& message) { Notify(message, false, 3, 1); }
void NotifyGeneral(const std::u16string& message, int32_t level) { Notify(message, false, 0, level); }

}  // namespace common
