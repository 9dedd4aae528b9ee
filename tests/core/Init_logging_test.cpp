// Plug-in initialisation as the logging and localization see it: the language file and the day's log file of the
// data folder, the start and stop records of synchronisation, and a log file that cannot be opened at start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "common/Data_folder.h"
#include "common/Image_store.h"
#include "common/Logging.h"
#include "common/Text_utils.h"
#include "common/Translation.h"
#include "common/Translation_testing.h"
#include "core/Plug_init.h"
#include "core/Plug_init_testing.h"
#include "core/Settings.h"
#include "host/Host_buffer.h"
#include "host/Host_link.h"
#include "platform/Abi.h"
#include "platform/Files.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "state/Connections.h"
#include "state/Connections_testing.h"
#include "state/Online_users.h"
#include "state/Users.h"
#include "ui/Settings_form.h"
#include "ui/Settings_form_testing.h"

// Runs the real plug-in start and stop against a fake host whose directory is a temporary folder.
// A test first writes settings, language files or obstacles into that folder, then calls
// InitPlugin, which reads them, and StartSync and StopSync, which work on the result. Outcomes are
// read back from the log file, the recorded window texts, the log counters and the connection
// state. All of that is process-wide, so the fixture resets the logging, settings and folder state
// around each test, while tests that add connections clear them themselves.
extern "C" void MURMUREL_CALL PluginShowOptions();

namespace {

// The host callbacks are plain function pointers without a context argument, so what they answer
// from has to live at namespace scope.
std::u16string g_host_directory;
// While false, request 1040 is answered with 0 bytes and StartSync cannot load the chat. It is
// read at each request, so a test may flip it between two starts.
bool g_host_has_channels = true;

// The host's answers: its directory (2010) and a chat of one channel (1040), so that synchronisation can start.
int32_t MURMUREL_CALL FakeHostGetData(uint32_t, int32_t data_id, uint8_t* out, int32_t out_size, const uint8_t*,
                                      int32_t) {
  std::vector<uint8_t> answer;
  if (data_id == 2010) {
    answer = host::BufferWriter().WriteString(g_host_directory).Take();
  } else if (data_id == 1040 && g_host_has_channels) {
    answer = host::BufferWriter().WriteInt32(1).WriteString(u"main").WriteInt32(0).WriteString(u"").Take();
  } else {
    return 0;
  }
  // The needed size is returned even when nothing was copied: a null or too small buffer gets the
  // length only, never a partial answer.
  const auto size = static_cast<int32_t>(answer.size());
  if (out && out_size >= size) std::memcpy(out, answer.data(), answer.size());
  return size;
}

void MURMUREL_CALL FakeHostProcess(uint32_t, int32_t, const uint8_t*, int32_t) {}

class RecordingLogWindow : public common::LogWindowSink {
 public:
  // Texts are kept in order of arrival, so texts[0] is the first one logged, although the window
  // would put later ones above it.
  void PrependText(const std::u16string& text, uint32_t) override { texts.push_back(text); }
  std::vector<std::u16string> texts;
};

class InitLoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part keeps test runs at the same time out of each other's folders.
    host_ = std::filesystem::temp_directory_path() /
            ("murmurel-init-" + platform::Utf16ToAscii(platform::SecureRandomHex128()));
    data_ = host_ / "Murmurel";
    std::filesystem::create_directories(data_ / "languages");
    // The trailing backslash matters: the expected paths below are built by appending "Murmurel\\"
    // directly.
    g_host_directory = host_.u16string() + u"\\";
    // Must come before InitPlugin, which asks the linked host for the directory the data folder
    // lies in.
    host::SetHostLink(1, FakeHostProcess, FakeHostGetData);
    g_host_has_channels = true;
    core::testing::ResetDataFolder();
    common::testing::ClearTranslations();
    common::ResetLogCounters();
    common::SetLogWindowSink(&log_window_);
  }
  void TearDown() override {
    // The sink points to a member of this fixture, so it is detached before the fixture goes away.
    common::SetLogWindowSink(nullptr);
    // The log file lies inside the folder removed below, and Windows can refuse to delete a file
    // that is still open.
    common::CloseLogFile();
    common::SetDataFolder(u"");
    core::testing::ResetDataFolder();
    // Settings outlive a test; without this, FileLogging=0 or a queue limit of 3 would carry over
    // into the next one.
    core::ReplaceSettings(core::Settings{});
    common::testing::ClearTranslations();
    common::ResetLogCounters();
    std::error_code error;
    std::filesystem::remove_all(host_, error);
  }

  void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    ASSERT_TRUE(platform::WriteWholeFile(path.u16string(), bytes));
  }
  // The text of every log file of the data folder (there is one: today's).
  std::u16string LogText() {
    // Closing first lets the file be read whole. Logging can go on afterwards: a later start
    // reopens the day's file and appends, so a second call returns the earlier records too.
    common::CloseLogFile();
    std::u16string text;
    for (const auto& name : platform::ListFiles((data_ / "logs").u16string(), u".log")) {
      std::string bytes;
      platform::ReadWholeFile((data_ / "logs").u16string() + u"\\" + name, bytes);
      text += platform::FromAnsi(bytes);
    }
    return text;
  }

  std::filesystem::path host_, data_;
  RecordingLogWindow log_window_;
};

TEST_F(InitLoggingTest, StartUsesTheLanguageFileAndTheDaysLogOfTheDataFolder) {
  WriteFile(data_ / "languages" / "ru.ini",
            "\xEF\xBB\xBF[Logs]\r\nSyncStarted = " + platform::Utf16ToUtf8(u"Синхронизация запущена") + "\r\n");
  core::InitPlugin();
  EXPECT_EQ(common::DataFolder(), g_host_directory + u"Murmurel\\");
  core::StartSync();
  core::StopSync();
  const std::u16string text = LogText();
  // Through the ANSI code page: natively Cyrillic survives, under a Western code page it reads back as "?".
  auto as_logged = [](const std::u16string& line) { return platform::FromAnsi(platform::ToAnsi(line)); };
  EXPECT_NE(text.find(as_logged(u"] [notice] [Общие] Синхронизация запущена.\r\n")), std::u16string::npos)
      << platform::Utf16ToUtf8(text);
  // The language file has no text for the stop record, so this line falls back to English within
  // the same log.
  EXPECT_NE(text.find(as_logged(u"] [notice] [Общие] Synchronization stopped successfully.\r\n")),
            std::u16string::npos);
  EXPECT_EQ(common::LogCountersText(), u"0 / 0");
}

TEST_F(InitLoggingTest, FileLoggingOffInTheSettingsWritesNothing) {
  WriteFile(data_ / "settings.ini", "[Additional Properties]\r\nFileLogging=0\r\nLanguage=en\r\n");
  core::InitPlugin();
  core::StartSync();
  core::StopSync();
  EXPECT_EQ(LogText(), u"");
  EXPECT_TRUE(log_window_.texts.empty());
}

TEST_F(InitLoggingTest, UnopenableLogFileAtStartIsShownAndCountedButNotWritten) {
  // A regular file takes the name of the folder, which makes creating it fail on any system and
  // without changing permissions.
  WriteFile(data_ / "logs", "not a folder");  // the logs folder cannot be created
  WriteFile(data_ / "settings.ini", "[Additional Properties]\r\nLanguage=en\r\n");
  core::InitPlugin();
  // One failure reaches the window as two texts but raises the counter only once.
  ASSERT_EQ(log_window_.texts.size(), 2u);
  EXPECT_EQ(log_window_.texts[0], u"Общие. Error during plugin initialization..\r\n");
  EXPECT_EQ(common::LogCountersText(), u"0 / 1");
  EXPECT_TRUE(common::FileLogging()) << "file logging keeps its setting";
  EXPECT_TRUE(std::filesystem::is_regular_file(data_ / "logs"));
  // "not a folder" is 12 bytes long, so an unchanged size shows that no record was appended to the
  // blocking file.
  EXPECT_EQ(std::filesystem::file_size(data_ / "logs"), 12u);
}

TEST_F(InitLoggingTest, OptionsBeforeTheFirstStartLeaveTheDataFolderToTheHostsDirectory) {
  WriteFile(data_ / "languages" / "ru.ini", "[Logs]\r\nSyncStarted = started here\r\n");
  // No host is linked before the first PluginStart: its directory is not known yet.
  host::SetHostLink(0, nullptr, nullptr);
  const auto before = std::filesystem::current_path() / "Murmurel";
  // A folder left there by something else must not fail the test, so only a change in its
  // existence counts.
  const bool existed = std::filesystem::exists(before);
  int opened = 0;
  // Stands in for the window's message loop, which would otherwise wait for a user; cancelling
  // closes the form without saving.
  ui::testing::SetSettingsWindowLoop([&opened](ui::TSettingsForm& form) {
    ++opened;
    form.ClickButton(u"cancel_btn");
  });
  PluginShowOptions();
  // The callback holds a reference to the local counter and must not outlive this test.
  ui::testing::SetSettingsWindowLoop({});
  EXPECT_EQ(opened, 1) << "the settings window opens";
  EXPECT_EQ(core::DataFolder(), u"");
  EXPECT_EQ(common::DataFolder(), u"");
  EXPECT_EQ(core::SettingsFilePath(), u"");
  EXPECT_EQ(std::filesystem::exists(before), existed) << "nothing is made beside the working folder";
  // With no data folder known, ru.ini cannot be found and the built-in English text is used.
  EXPECT_EQ(common::Translate(u"SyncStarted"), u"Synchronization started successfully");

  host::SetHostLink(1, FakeHostProcess, FakeHostGetData);
  core::InitPlugin();
  EXPECT_EQ(core::DataFolder(), g_host_directory + u"Murmurel\\");
  EXPECT_EQ(core::SettingsFilePath(), g_host_directory + u"Murmurel\\settings.ini");
  // The language file of the data folder counts, although the table was built once before.
  EXPECT_EQ(common::Translate(u"SyncStarted"), u"started here");
}

TEST_F(InitLoggingTest, StartMakesTheImagesFolderOfAFreshInstallation) {
  ASSERT_FALSE(std::filesystem::exists(data_ / "images"));
  core::InitPlugin();
  EXPECT_TRUE(std::filesystem::is_directory(data_ / "images"));
  EXPECT_EQ(common::ImagesFolder(), core::DataFolder() + u"images");

  // A folder of the settings that does not exist yet is made too, parents included.
  WriteFile(data_ / "settings.ini", "[Images]\r\nLocalFolder=" + (host_ / "pics" / "chat").string() + "\r\n");
  // A second InitPlugin in the same run reads the settings file anew, so the changed folder takes
  // effect without a reset.
  core::InitPlugin();
  EXPECT_TRUE(std::filesystem::is_directory(host_ / "pics" / "chat"));
}

TEST_F(InitLoggingTest, TheHttpQueueLimitOfTheSettingsFileHoldsFromTheStart) {
  WriteFile(data_ / "settings.ini", "[Network]\r\nHttpQueueLimit=3\r\n");
  core::InitPlugin();
  core::StartSync();
  ASSERT_TRUE(core::SyncActive());
  const std::u16string c1 = state::AddConnection(u"web", u"10.0.0.1", 0, false, state::kTransportHttp);
  // Six actions go into a queue of three: 1, 2 and 3 are pushed out as the oldest, and 4, 5 and 6
  // remain in order.
  for (int i = 1; i <= 6; ++i) state::RouteAction({state::SearchConnectionById(c1)}, u"n", common::IntToText(i));
  EXPECT_EQ(state::TakeHttpActions(c1),
            u"[{\"method\":\"n\",\"result\":4},{\"method\":\"n\",\"result\":5},{\"method\":\"n\",\"result\":6}]");
  core::StopSync();

  // Without the key the default holds again at the next start.
  WriteFile(data_ / "settings.ini", "[Network]\r\n");
  core::InitPlugin();
  core::StartSync();
  // The connection added before the stop is still there after the restart, so c1 can be used
  // again.
  for (int i = 1; i <= 6; ++i) state::RouteAction({state::SearchConnectionById(c1)}, u"n", u"0");
  const std::u16string six = state::TakeHttpActions(c1);
  // Each queued entry contains the letter n once, in its method name, so counting the letter
  // counts the entries.
  EXPECT_EQ(std::count(six.begin(), six.end(), u'n'), 6) << platform::Utf16ToUtf8(six);
  core::StopSync();
  // Connections survive StopSync and the fixture does not remove them, so they are cleared here
  // for the tests that follow.
  state::test_seams::ClearConnections();
}

TEST_F(InitLoggingTest, AStopTellsHttpClientsThatTheirUserLeftAtTheirNextPoll) {
  WriteFile(data_ / "settings.ini", "[Additional Properties]\r\nLanguage=en\r\n");
  core::InitPlugin();
  core::StartSync();
  ASSERT_TRUE(core::SyncActive());
  const std::u16string id = state::AddConnection(u"web", u"10.0.0.1", 0, false, state::kTransportHttp);
  const state::ConnRef conn = state::SearchConnectionById(id);
  state::AddUser(u"ann", u"0", u"", 0, 0);
  // The stop only has news for a connection that is in the chat, so the user, its online entry and
  // the state are set up by hand.
  state::SetConnectionUser(conn, state::AddOnlineUser(state::SearchUser(u"ann"), u"", u"", u"", false, 0));
  state::SetConnectionAuthState(conn, state::kAuthInChat);
  core::StopSync();
  EXPECT_EQ(state::GetConnectionAuthState(conn), state::kAuthUserLeft);
  core::StartSync();
  // What was queued before the stop is gone; the stop's own news is kept.
  EXPECT_EQ(state::TakeHttpActions(id), u"[{\"method\":\"user_auth_state\",\"result\":6}]");
  core::StopSync();
  state::test_seams::ClearConnections();
}

TEST_F(InitLoggingTest, AStartThatFailedToLoadTheChatIsNotReportedStopped) {
  WriteFile(data_ / "settings.ini", "[Additional Properties]\r\nLanguage=en\r\n");
  g_host_has_channels = false;
  core::InitPlugin();
  core::StartSync();
  EXPECT_FALSE(core::SyncActive());
  core::StopSync();
  // Neither stop may write a stop record, since the start before them never became active.
  core::StopSync();  // the host's stop after the window's
  const std::u16string text = LogText();
  EXPECT_NE(text.find(u"Error during cache fill"), std::u16string::npos) << platform::Utf16ToUtf8(text);
  EXPECT_EQ(text.find(u"Synchronization stopped successfully"), std::u16string::npos) << platform::Utf16ToUtf8(text);

  // A start that served is reported stopped, once.
  g_host_has_channels = true;
  core::StartSync();
  core::StopSync();
  core::StopSync();
  const std::u16string after = LogText();
  // The log still holds the failed start, but that part was just shown to have no stop record; the
  // single match therefore belongs to the second start, despite its two stops.
  const size_t stopped = after.find(u"Synchronization stopped successfully");
  ASSERT_NE(stopped, std::u16string::npos);
  EXPECT_EQ(after.find(u"Synchronization stopped successfully", stopped + 1), std::u16string::npos);
}

}  // namespace
