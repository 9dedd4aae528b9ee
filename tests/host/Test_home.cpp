/*
 * Makes one temporary data folder per process on first use and reads today's log back from it.
 * LogSince() goes through LogText(), and LogText() through DataFolder(), so whichever is called
 * first also initialises the plug-in.
 */
#include "host/Test_home.h"

#include <filesystem>
#include <mutex>
#include <random>

#include "common/Text_utils.h"
#include "core/Plug_init.h"
#include "core/Plug_init_testing.h"
#include "core/Settings.h"
#include "host/Fake_host.h"
#include "host/Host_buffer.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace test_home {
namespace {

std::u16string Two(int v) {
  return (v < 10 ? u"0" : u"") + common::IntToText(v);
}

}  // namespace

std::u16string DataFolder() {
  static std::once_flag once;
  static std::u16string folder;
  std::call_once(once, [] {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path() / ("murmurel-test-" + std::to_string(random()));
    std::filesystem::create_directories(base);
    std::u16string home = platform::Utf8ToUtf16(base.string());
    home += u"\\";
    fake_host::Install();
    // The reply has to be in place before InitPlugin() runs, since the initialisation asks the
    // host where its data lives.
    fake_host::SetReply(2010, host::BufferWriter().WriteString(home).Take());
    core::testing::ResetDataFolder();
    core::InitPlugin();
    fake_host::Uninstall();
    folder = core::DataFolder();
  });
  return folder;
}

std::u16string LogText() {
  const platform::LocalTime now = platform::NowLocal();
  const std::u16string path =
      DataFolder() + u"logs\\" + common::IntToText(now.year) + u"." + Two(now.month) + u"." + Two(now.day) + u".log";
  std::string bytes;
  if (!platform::ReadWholeFile(path, bytes)) return {};
  return platform::FromAnsi(bytes);
}

std::u16string LogSince(size_t mark) {
  const std::u16string text = LogText();
  // A mark at or past the end gives an empty string; substr would throw for one beyond the size,
  // as when a new day's shorter log begins.
  return mark < text.size() ? text.substr(mark) : std::u16string();
}

}  // namespace test_home
