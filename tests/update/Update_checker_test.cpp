// The update checker against a local update server (tests/update/update_server.py starts it around this
// program): the version check, the verified download, the stop, the automatic update and every failure, as the
// main window's version label, the update window's model, the log, the boxes and the Plugins folder show them.
#include "update/Update_checker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "Timing.h"
#include "common/Log_fixture.h"
#include "common/Text_utils.h"
#include "core/Settings.h"
#include "platform/Http_download.h"
#include "platform/Main_thread.h"
#include "platform/Text.h"
#include "ui/Main_form.h"
#include "update/Update_form.h"
#include "update/Update_schedule.h"
#include "update/Update_schedule_testing.h"
#include "update/Version_label.h"

namespace {

using update::TUpdateForm;

std::string U8(std::u16string_view text) {
  return platform::Utf16ToUtf8(text);
}

// The content of the test plug-in files, as the server makes them.
std::string PluginBytes(size_t size) {
  // Multiplying by an odd number makes the first 256 bytes run through all 256 values, starting 7,
  // 38, 69, after which the pattern repeats. Zero bytes, line ends and bytes over 127 are
  // therefore all present, so a transfer that treated the content as text would show up in the
  // comparison.
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) % 256);
  return bytes;
}

// Runs fn on the main thread and answers its result.
template <typename F>
auto OnMain(F fn) {
  // The result is value-initialized here and assigned inside the lambda, so fn must return an
  // assignable, default-constructible value, neither void nor a reference. The lambda captures
  // this stack frame by reference, which holds because Send returns after fn has run.
  decltype(fn()) result{};
  platform::Send([&] { result = fn(); });
  return result;
}

// A GET through the platform's own download, whole.
std::string HttpGet(const std::u16string& url) {
  platform::HttpDownload download;
  std::string body;
  // The failure text has no line end, and Requests() keeps only lines that end with one, so a
  // failed fetch there becomes an empty list.
  if (!download.OpenSession(u"test") || !download.OpenUrl(url)) return "<failed>";
  char piece[4096];
  // The loop ends on zero and on a negative result alike. A read error in the middle of the body
  // therefore returns what had arrived so far.
  for (int64_t got; (got = download.Read(piece, sizeof piece)) > 0;) body.append(piece, static_cast<size_t>(got));
  return body;
}

// Gives each test a temporary current folder with an empty Plugins folder, a running main thread
// and a reset version label. The test body runs on another thread, so the helpers reach the label,
// the window and the checker through Send or OnMain and hand back copies.
class UpdateChecker : public test::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    // Saved before the change below, because TearDown has to leave the temporary folder before
    // home_ is destroyed.
    previous_folder_ = std::filesystem::current_path();
    std::filesystem::create_directories(home_.path() / "Plugins");
    std::filesystem::current_path(home_.path());
    platform::StartMainThread();
    const char* url = std::getenv("MURMUREL_UPDATE_TEST_URL");
    const char* key = std::getenv("MURMUREL_UPDATE_TEST_KEY");
    // A fatal failure here skips the test body, but TearDown still runs. The main thread is
    // already started at this point, so the Send calls in TearDown have a thread to run on. The
    // check also keeps null pointers from the conversions below.
    ASSERT_TRUE(url && key) << "run through tests/update/update_server.py, which starts the update server";
    server_ = platform::Utf8ToUtf16(url);
    key_ = platform::Utf8ToUtf16(key);
    // The label's state lives outside the fixture and would carry the previous test's caption and
    // hint over. The returned 0 is there because OnMain cannot hold a void result.
    OnMain([] {
      update::ResetVersionLabel();
      return 0;
    });
  }
  void TearDown() override {
    // The order matters: the checker is stopped before the window it reports to is destroyed, and
    // both calls need the main thread, which ends last.
    platform::Send(update::StopUpdateChecker);
    platform::Send(update::DestroyUpdateForm);
    platform::StopMainThread();
    // The settings belong to the process, not to the fixture, so the defaults are put back for
    // whichever test runs next.
    core::ReplaceSettings(core::Settings{});
    std::filesystem::current_path(previous_folder_);
    LogTest::TearDown();
  }

  // Replaces the whole settings object, starting from defaults, so nothing set by an earlier call
  // survives. The scenario becomes a folder in the server's address and selects its answers:
  // "newer" gives the server address followed by "newer/". An empty scenario leaves the address
  // empty.
  void Configure(const std::string& scenario, bool with_key = true, bool auto_update = false) {
    core::Settings settings;
    settings.update_url = scenario.empty() ? u"" : server_ + platform::Utf8ToUtf16(scenario) + u"/";
    settings.update_public_key = with_key ? key_ : u"";
    settings.auto_update = auto_update;
    core::ReplaceSettings(settings);
  }

  static void OpenForm() {
    // Answers a pointer because OnMain cannot hold the reference that CreateUpdateForm returns.
    OnMain([] { return &update::CreateUpdateForm(); });
  }
  static void CloseForm() { platform::Send(update::DestroyUpdateForm); }
  // A copy of the window's state.
  static update::LabelState CheckingState() {
    // Needs an open window, since UpdateForm() is null without one. The lambda returns by value,
    // so the copy is finished on the main thread before the test looks at it.
    return OnMain([] { return update::UpdateForm()->checking_state_label; });
  }
  template <typename T>
  static T FormValue(T TUpdateForm::*member) {
    // Takes a pointer to member so that one helper reads any field of the window. It has the same
    // precondition as CheckingState: the window must exist.
    return OnMain([member] { return update::UpdateForm()->*member; });
  }
  static update::VersionLabelState Label() { return OnMain(update::VersionLabel); }
  static bool InProgress() { return OnMain(update::TransferInProgress); }

  // Until done, for at most 20 s, scaled (every transfer of these tests ends long before).
  static bool WaitFor(const std::function<bool()>& done) {
    // The condition is tested before the deadline, so it is evaluated at least once and a
    // condition that already holds returns without pumping. Between polls the host loop is pumped
    // in steps of 10 ms instead of sleeping.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_timing::ScaledMs(20000));
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      platform::PumpHostLoopFor(10);
    }
    return true;
  }
  // Until no transfer runs (a check, and the download an automatic update starts after it).
  static void WaitIdle() {
    // One poll that finds no transfer ends the wait. It covers a check and the automatic download
    // after it only as long as the checker reports no idle moment between the two. The assertion
    // returns from this helper alone, so after a timeout the calling test carries on with its own
    // expectations.
    ASSERT_TRUE(WaitFor([] { return !InProgress(); })) << "the transfer did not end";
    platform::PumpHostLoopFor(20);
  }
  static void Check() { platform::Send(update::CheckForNewVersion); }
  static void ClickUpdate() {
    // Calls the handler directly, even when the button is disabled, and needs an open window. The
    // same handler starts a download or, while one runs, stops it.
    platform::Send([] { update::UpdateForm()->update_plugin_buttonClick(); });
  }
  // Checks and, with the window open, presses its button for the offered version.
  void CheckAndDownload(const std::string& scenario) {
    // The scenario must offer a newer version, or the caption assertion leaves this helper before
    // the click. The window stays open so that the caller can examine it, and the caller closes it
    // before the next round.
    Configure(scenario);
    OpenForm();
    Check();
    WaitIdle();
    ASSERT_EQ(U8(Label().caption), "2.00 (!)");
    ClickUpdate();
    WaitIdle();
  }

  std::vector<std::string> Requests() {
    std::vector<std::string> lines;
    // The server outlives the single tests and its list keeps growing, so tests take the size
    // beforehand and compare against it. Their exact counts also rely on this fetch of the list
    // not being listed itself.
    const std::string text = HttpGet(server_ + u"_requests");
    // Each pass takes the text up to the next line feed. Anything after the last line feed is
    // dropped.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    return lines;
  }
  std::u16string Log() { return platform::FromAnsi(ReadLog(u"2026.12.14")); }
  // Searches for a substring, so a test may pass just the start of a message when its end depends
  // on the platform.
  bool Logged(const std::u16string& text) { return Log().find(test::AsLogged(text)) != std::u16string::npos; }
  std::vector<test::ShownBox> Boxes() {
    // The list is copied under the mutex, so the caller can index the copy while boxes are still
    // being recorded.
    std::lock_guard lock(boxes_mutex);
    return boxes;
  }
  void ClearBoxes() {
    std::lock_guard lock(boxes_mutex);
    boxes.clear();
  }
  std::u16string Target(const char16_t* part) const {
    // The part is what the server's second line names: "2_01" gives
    // Plugins/cf_murmurel_2_01.cfplug under the temporary folder.
    return (home_.path() / "Plugins" / (std::u16string(u"cf_murmurel_") + part + u".cfplug")).u16string();
  }
  bool TargetExists(const char16_t* part) const { return std::filesystem::exists(std::filesystem::path(Target(part))); }
  std::string TargetBytes(const char16_t* part) const {
    std::string bytes;
    // The result of the read is ignored. Callers compare the bytes with non-empty content, which
    // is what exposes a missing file.
    platform::ReadWholeFile(Target(part), bytes);
    return bytes;
  }

  test::TempFolder home_;
  std::filesystem::path previous_folder_;
  std::u16string server_;
  std::u16string key_;
};

TEST_F(UpdateChecker, TheSameAnOlderOrNoVersionMeansTheLatestIsInstalled) {
  // The installed version is 2.00, so an equal number, a lower number and an empty first line all
  // have to end in the same state. Each pass opens a new window, so no text from the previous pass
  // can satisfy the expectations.
  for (const char* scenario : {"same", "older", "emptyfirst"}) {
    SCOPED_TRACE(scenario);
    Configure(scenario);
    OpenForm();
    Check();
    WaitIdle();
    const update::VersionLabelState label = Label();
    EXPECT_EQ(U8(label.caption), "2.00");
    EXPECT_EQ(U8(label.hint), "Click to check for new version");
    EXPECT_TRUE(label.enabled);
    EXPECT_EQ(U8(CheckingState().caption), "Version info checked");
    EXPECT_EQ(U8(FormValue(&TUpdateForm::new_version_label).caption), "You have the latest version.");
    EXPECT_FALSE(FormValue(&TUpdateForm::update_plugin_button).enabled) << "nothing to download";
    CloseForm();
  }
  // Checked after the loop, so this covers all three passes: being up to date shows no box and
  // counts nothing in the log.
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(common::LogCountersText(), u"0 / 0");
}

TEST_F(UpdateChecker, ANewerVersionIsOfferedDownloadedVerifiedAndStoredByteForByte) {
  Configure("newer");
  // Taken after the scenario is set and before the first check, so the difference later is exactly
  // what this test requested.
  const size_t before = Requests().size();
  OpenForm();
  EXPECT_EQ(U8(FormValue(&TUpdateForm::caption)), "Plugin Update");
  EXPECT_EQ(U8(FormValue(&TUpdateForm::current_version_label).caption), "Current version: 2.00");
  Check();
  WaitIdle();
  update::VersionLabelState label = Label();
  EXPECT_EQ(U8(label.caption), "2.00 (!)");
  EXPECT_EQ(U8(label.hint), "New version available: \"2.01\". Click to upgrade");
  EXPECT_TRUE(label.enabled);
  EXPECT_EQ(U8(FormValue(&TUpdateForm::new_version_label).caption), "New version available: \"2.01\". Changes:");
  // The lines of the answer after the version and the file part arrive as one text joined with CR
  // LF.
  EXPECT_EQ(U8(FormValue(&TUpdateForm::new_version_info_label).caption), "Исправлена загрузка\r\nДобавлены настройки");
  const update::ButtonState button = FormValue(&TUpdateForm::update_plugin_button);
  EXPECT_TRUE(button.enabled);
  EXPECT_EQ(U8(button.caption), "Update");
  EXPECT_FALSE(TargetExists(u"2_01")) << "nothing is downloaded without AutoUpdate";

  ClickUpdate();
  WaitIdle();
  EXPECT_EQ(TargetBytes(u"2_01"), PluginBytes(5000)) << "the verified file, byte for byte";
  EXPECT_EQ(U8(CheckingState().caption), "New version downloaded");
  label = Label();
  EXPECT_EQ(U8(label.hint), "New version downloaded. Stop this plugin and run new");
  EXPECT_TRUE(label.enabled);
  const update::ProgressState progress = FormValue(&TUpdateForm::download_progress);
  EXPECT_EQ(progress.max, 5000);
  EXPECT_EQ(progress.position, 5000);
  EXPECT_EQ(U8(FormValue(&TUpdateForm::downloading_state_label).caption), "") << "emptied when finished";
  // 5000 bytes are 4.88 KB, and the count is rounded up to 5.
  EXPECT_EQ(FormValue(&TUpdateForm::total_kilobytes), 5);
  EXPECT_EQ(U8(FormValue(&TUpdateForm::update_plugin_button).caption), "Update");

  const auto shown = Boxes();
  ASSERT_EQ(shown.size(), 1u) << "the run tip";
  EXPECT_EQ(U8(shown[0].text),
            "New version downloaded to Plugins directory of your CommFort server. \nPlease, follow these steps:\n1. "
            "Open \"Plugins\" dialog of CommFort server.\n2. Choose current plugin (CommFort Murmurel 2.00) and stop "
            "it.\n3. Choose just downloaded plugin (CommFort Murmurel 2.01) and start it.\n4. That's all.");
  EXPECT_EQ(shown[0].caption, u"Информация");

  // The three requests, with the agent name.
  const std::string query = "/newer/?target=cf_murmurel&version=2.00&download=cf_murmurel_";
  const std::string agent = "\tCommFort Murmurel Version Checker";
  const auto requests = Requests();
  // Guards the iterator arithmetic below: if the list could not be fetched it would be shorter
  // than before, and begin() + before would point past its end.
  ASSERT_GE(requests.size(), before);
  // The order is part of the expectation: the version request, then the plug-in file, then its
  // signature. The check and the click share one query and differ in the name after
  // "cf_murmurel_".
  EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()),
            (std::vector<std::string>{query + "current_version" + agent, query + "2_01" + agent,
                                      query + "2_01.sig" + agent}));
  EXPECT_EQ(common::LogCountersText(), u"0 / 0");

  // Asked again, the file is there: nothing is downloaded, the run tip is shown again.
  ClickUpdate();
  WaitIdle();
  EXPECT_EQ(U8(CheckingState().caption), "New version has already downloaded");
  EXPECT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Requests().size(), before + 3);
}

TEST_F(UpdateChecker, AFileWithoutAGoodSignatureIsNotStored) {
  struct Case {
    const char* scenario;
    // The text expected between the quotes of the save error.
    std::u16string reason;
  };
  // In each scenario the check succeeds and offers 2.01, so the failure belongs to the download.
  // The first three fail with the invalid signature text, "badsig" with the malformed one. For
  // "nosig" the reason wraps the download's own error, so the expected text is built from the same
  // format constant.
  const Case cases[] = {
      {"tampered", update::kSignatureInvalid},
      {"otherkey", update::kSignatureInvalid},
      {"renamed", update::kSignatureInvalid},
      {"badsig", update::kSignatureMalformed},
      {"nosig",
       common::FormatText(update::kSignatureNotFetched,
                          {u"Error when trying to open file from internet: \"сервер ответил кодом HTTP 404\""})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    // Boxes add up across passes, and the exact count of one below needs an empty list.
    ClearBoxes();
    CheckAndDownload(c.scenario);
    // In "nosig" the plug-in file was requested before its signature, so this also shows that a
    // file whose signature never came leaves nothing in Plugins.
    EXPECT_FALSE(TargetExists(u"2_01"));
    const std::u16string error = u"New file save error: \"" + c.reason + u"\"";
    EXPECT_TRUE(Logged(error)) << U8(Log());
    const auto shown = Boxes();
    ASSERT_EQ(shown.size(), 1u) << "the error, no run tip";
    EXPECT_EQ(shown[0].text, error);
    const update::VersionLabelState label = Label();
    // A rejected signature gets the save error hint, while a failed transfer sets "Error during
    // file download". The window's state label has the latter text in both cases.
    EXPECT_EQ(U8(label.hint), "New plugin file save error. Watch logs for error");
    EXPECT_TRUE(label.enabled);
    EXPECT_EQ(U8(CheckingState().caption), "Error during file download");
    const update::ButtonState button = FormValue(&TUpdateForm::update_plugin_button);
    // The button is usable again with its usual caption, so the user can retry without a new
    // check.
    EXPECT_TRUE(button.enabled);
    EXPECT_EQ(U8(button.caption), "Update");
    CloseForm();
  }
}

TEST_F(UpdateChecker, AFailedCheckIsReportedWithItsReason) {
  struct Case {
    const char* scenario;
    std::u16string logged;  // the start of the record
  };
  // "nolength" ends at the opening quote, so the reason behind it is not compared. The last three
  // are answers that arrived intact and were refused for their content: two for the file part in
  // the second line, one for a first line that is not a version number.
  const Case cases[] = {
      {"nolength", u"Can't check for new version. Error when trying to determine internet file size: \""},
      {"notfound",
       u"Can't check for new version. Error when trying to open file from internet: \"сервер ответил кодом HTTP 404\""},
      {"dotdot", u"Can't check for new version. Имя файла в ответе сервера обновлений недопустимо: \"..\\evil\""},
      {"slash", u"Can't check for new version. Имя файла в ответе сервера обновлений недопустимо: \"x/y\""},
      {"garbage", u"Can't check for new version. Первая строка ответа сервера обновлений не номер версии: \"<html>\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    ClearBoxes();
    Configure(c.scenario);
    OpenForm();
    Check();
    WaitIdle();
    EXPECT_TRUE(Logged(c.logged)) << U8(Log());
    const auto shown = Boxes();
    ASSERT_EQ(shown.size(), 1u) << "shown while the window is open";
    // The box has to begin with the same text as the log record. A shorter box text makes substr
    // return less, which fails the comparison instead of throwing.
    EXPECT_EQ(shown[0].text.substr(0, c.logged.size()), c.logged);
    EXPECT_EQ(U8(CheckingState().caption), "Error during file download");
    const update::VersionLabelState label = Label();
    EXPECT_EQ(U8(label.caption), "2.00") << "nothing is offered";
    EXPECT_EQ(U8(label.hint), "Version check failed. Click to try again") << "no check runs, none is scheduled";
    EXPECT_TRUE(label.enabled);
    EXPECT_FALSE(FormValue(&TUpdateForm::update_plugin_button).enabled);
    CloseForm();
  }
  // Without the window the failure is logged, not shown; with the daily check scheduled the hint says when it runs.
  ClearBoxes();
  Configure("notfound");
  update::SetAutomaticCheckScheduled(true);
  // 1435 minutes are 23 × 60 + 55, which the hint writes as 23 h 55 min. The scheduled flag has to
  // be set as well, because without it the hint is the plain "Click to try again" seen in the loop
  // above.
  update::testing::SetUpdateCountdown(1435);
  Check();
  WaitIdle();
  // The flag outlives the test, so it is cleared as soon as the check has ended. The hint read
  // below was composed when the check failed and does not change with the flag.
  update::SetAutomaticCheckScheduled(false);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(U8(Label().hint), "Version check failed. Next automatic check in 23 h 55 min. Click to check now");
  // A check that succeeds afterwards sets the usual hint again.
  Configure("same");
  Check();
  WaitIdle();
  EXPECT_EQ(U8(Label().hint), "Click to check for new version");
}

TEST_F(UpdateChecker, AnAnnouncedSizeOverTheLimitOrABodyCutShortIsNotStored) {
  ClearBoxes();
  // The server announces 104857600 bytes, which is 100 MiB, against a limit of 67108864, which is
  // 64 MiB. The message is the one for determining the size, so the refusal comes from the
  // announcement and not from counting received bytes.
  CheckAndDownload("huge");
  EXPECT_TRUE(
      Logged(u"Can't download new version. Error when trying to determine internet file size: "
             u"\"объявлен размер 104857600 байт, допустимо не больше 67108864\""))
      << U8(Log());
  EXPECT_EQ(U8(Label().hint), "Error during file download");
  EXPECT_FALSE(TargetExists(u"2_01"));
  CloseForm();

  CheckAndDownload("short");
  // WinINet ends the body without an error and the checker counts the bytes; libcurl reports the cut itself.
  EXPECT_TRUE(Logged(u"Can't download new version. Error when trying to download file from internet: \"")) << U8(Log());
  EXPECT_FALSE(TargetExists(u"2_01"));
  EXPECT_EQ(U8(CheckingState().caption), "Error during file download");
}

TEST_F(UpdateChecker, PressingTheButtonAgainStopsTheDownload) {
  Configure("slow");
  OpenForm();
  Check();
  WaitIdle();
  ClickUpdate();
  // Read straight after the click without pumping, so the transfer must count as running by the
  // time the handler returns.
  EXPECT_TRUE(InProgress());
  update::VersionLabelState label = Label();
  EXPECT_FALSE(label.enabled) << "disabled while the transfer runs";
  EXPECT_EQ(U8(label.hint), "Downloading new version...");
  EXPECT_EQ(U8(FormValue(&TUpdateForm::update_plugin_button).caption), "Stop download");
  EXPECT_EQ(U8(CheckingState().caption), "Downloading new version...");
  // Waits until 8 of the 300 KB have arrived, so the stop meets a transfer that is under way and
  // far from finished.
  ASSERT_TRUE(WaitFor([] { return FormValue(&TUpdateForm::download_progress).position >= 8192; }));
  EXPECT_EQ(FormValue(&TUpdateForm::download_progress).max, 300 * 1024);
  const std::string progress = U8(FormValue(&TUpdateForm::downloading_state_label).caption);
  // Only the total is compared, because the received count in front of it keeps changing while the
  // test reads it.
  EXPECT_NE(progress.find(" / 300 Кб"), std::string::npos) << progress;

  ClickUpdate();
  // The second click merely asks for the stop. Disabling the button keeps a third click from
  // starting a new download before the old one has ended.
  EXPECT_FALSE(FormValue(&TUpdateForm::update_plugin_button).enabled) << "disabled until the transfer has stopped";
  WaitIdle();
  EXPECT_EQ(U8(CheckingState().caption), "Download stopped");
  EXPECT_EQ(FormValue(&TUpdateForm::download_progress).position, 0) << "progress reset";
  EXPECT_EQ(U8(FormValue(&TUpdateForm::downloading_state_label).caption), "");
  const update::ButtonState button = FormValue(&TUpdateForm::update_plugin_button);
  EXPECT_TRUE(button.enabled);
  EXPECT_EQ(U8(button.caption), "Update");
  label = Label();
  // After a stop the hint is back to the usual one and no longer speaks of the new version, while
  // the window's button keeps offering the download.
  EXPECT_EQ(U8(label.hint), "Click to check for new version");
  EXPECT_TRUE(label.enabled);
  EXPECT_FALSE(TargetExists(u"2_01"));
  EXPECT_TRUE(Boxes().empty()) << "a stop is shown only in the windows";
  EXPECT_EQ(common::LogCountersText(), u"0 / 0");
}

TEST_F(UpdateChecker, AutoUpdateDownloadsAfterTheCheckButNotAFilePresentAlready) {
  // The file is there: nothing is downloaded and the label is enabled again.
  Configure("newer", true, true);
  // The content differs from what the server would send, so an overwritten file would be noticed.
  ASSERT_TRUE(platform::WriteWholeFile(Target(u"2_01"), "already here"));
  const size_t before = Requests().size();
  Check();
  WaitIdle();
  update::VersionLabelState label = Label();
  EXPECT_TRUE(label.enabled);
  EXPECT_EQ(U8(label.caption), "2.00 (!)");
  EXPECT_EQ(TargetBytes(u"2_01"), "already here");
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), before + 1) << "only the version request";
  EXPECT_NE(requests.back().find("download=cf_murmurel_current_version"), std::string::npos);
  // This differs from a click in the window, where a file that is already there brings up the run
  // tip again.
  EXPECT_TRUE(Boxes().empty()) << "without the window, no run tip for a file already there";

  // Without the file, the check goes on into the download, without any window; the run tip is shown.
  std::filesystem::remove(std::filesystem::path(Target(u"2_01")));
  // The same check is repeated, and the missing file is the one difference. It has to lead on to
  // the download without a click.
  Check();
  WaitIdle();
  EXPECT_EQ(TargetBytes(u"2_01"), PluginBytes(5000));
  label = Label();
  EXPECT_TRUE(label.enabled);
  EXPECT_EQ(U8(label.hint), "New version downloaded. Stop this plugin and run new");
  // Stops the test before the index below if no box was shown. The list was empty at the previous
  // step, so the one box belongs to this download.
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_NE(U8(Boxes()[0].text).find("(CommFort Murmurel 2.01)"), std::string::npos);
}

TEST_F(UpdateChecker, NoAddressMeansNoRequestAndNoKeyMeansNoDownload) {
  // The key stays configured, so the missing address is the one reason for the refusal.
  Configure("");
  OpenForm();
  const size_t before = Requests().size();
  Check();
  // No wait is needed: the check is turned down before any transfer starts.
  EXPECT_FALSE(InProgress());
  EXPECT_EQ(CheckingState().caption, update::kNoServerAddress);
  EXPECT_TRUE(Label().enabled);
  // The daily countdown reaching 0 does nothing either.
  core::Settings settings = core::CurrentSettings();
  settings.auto_version_check = true;
  core::ReplaceSettings(settings);
  ui::CreateMainForm({.show_work_time = false, .auto_version_check = true});
  // A countdown of 5 is used up by one timer call, as TheDailyCountdownChecksTheServer shows with
  // the same value. Without an address that call must end without a transfer.
  update::testing::SetUpdateCountdown(5);
  platform::Send([] { ui::MainForm()->cron_timerTimer(); });
  EXPECT_FALSE(InProgress());
  // Gives a request started by mistake time to reach the server before the list is compared.
  platform::PumpHostLoopFor(100);
  EXPECT_EQ(Requests().size(), before);
  // TearDown destroys the update window but not the main form, so a test that creates one has to
  // remove it while the main thread still runs.
  ui::DestroyMainForm();
  CloseForm();

  for (bool bad_key : {false, true}) {
    SCOPED_TRACE(bad_key ? "a key that is not P-256" : "no key");
    // The loop variable doubles as with_key: the first pass has no key at all, the second gets the
    // good key, which is then replaced by text that is well-formed Base64 but no P-256 key.
    Configure("newer", bad_key);
    if (bad_key) {
      settings = core::CurrentSettings();
      settings.update_public_key = u"QUJDRA==";
      core::ReplaceSettings(settings);
    }
    OpenForm();
    Check();
    WaitIdle();
    // Taken after the check, which works without a usable key. The key matters for the download,
    // and the click must not add a single request to this count.
    const size_t checked = Requests().size();
    ClickUpdate();
    EXPECT_FALSE(InProgress());
    const std::u16string why = bad_key ? update::kBadPublicKey : update::kNoPublicKey;
    EXPECT_EQ(CheckingState().caption, why);
    EXPECT_TRUE(Logged(why));
    EXPECT_EQ(Requests().size(), checked) << "no file is fetched";
    EXPECT_FALSE(TargetExists(u"2_01"));
    CloseForm();
  }
}

TEST_F(UpdateChecker, AnHttpsServerWithAnUntrustedCertificateIsRefused) {
  const char* untrusted = std::getenv("MURMUREL_UPDATE_TEST_UNTRUSTED_URL");
  ASSERT_TRUE(untrusted);
  const size_t before = Requests().size();
  core::Settings settings;
  // The "same" scenario would end without an error if the connection were accepted, so the logged
  // failure below can come only from the connection.
  settings.update_url = platform::Utf8ToUtf16(untrusted) + u"same/";
  settings.update_public_key = key_;
  core::ReplaceSettings(settings);
  Check();
  WaitIdle();
  EXPECT_TRUE(Logged(u"Can't check for new version. Error when trying to open file from internet: \"")) << U8(Log());
  EXPECT_TRUE(Label().enabled);
  EXPECT_EQ(Requests().size(), before) << "no request passed the refused handshake";
}

TEST_F(UpdateChecker, TheDailyCountdownChecksTheServer) {
  Configure("same");
  core::Settings settings = core::CurrentSettings();
  settings.auto_version_check = true;
  core::ReplaceSettings(settings);
  ui::CreateMainForm({.show_work_time = false, .auto_version_check = true});
  update::testing::SetUpdateCountdown(5);
  const size_t before = Requests().size();
  // One call of the timer handler stands for the passing of time. WaitIdle returns at once if
  // nothing was started, so the request count below is what proves that the check ran.
  platform::Send([] { ui::MainForm()->cron_timerTimer(); });
  WaitIdle();
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_NE(requests.back().find("/same/?target=cf_murmurel&version=2.00&download=cf_murmurel_current_version"),
            std::string::npos);
  EXPECT_EQ(U8(Label().hint), "Click to check for new version");
  ui::DestroyMainForm();
}

TEST_F(UpdateChecker, APluginStopEndsARunningDownloadAtOnce) {
  Configure("slow");
  // The check must finish first, because it supplies the version and file part that
  // DownloadNewVersion fetches. No window is open, so the download is started directly instead of
  // through the button.
  Check();
  WaitIdle();
  // The server sends the file at its own pace: the whole takes 14.8 s (296 KiB after the first 4, 1 KiB every
  // 50 ms), so a stop that waited for the transfer's end would return no earlier than that after it began.
  const auto began = std::chrono::steady_clock::now();
  const auto whole_transfer = std::chrono::milliseconds(14800);
  platform::Send(update::DownloadNewVersion);
  ASSERT_TRUE(InProgress());
  // Lets the download get under way, so the stop has to interrupt a transfer in progress.
  platform::PumpHostLoopFor(300);
  const auto start = std::chrono::steady_clock::now();
  // Send returns when the stop has finished, so the two clock readings around it measure the stop
  // itself.
  platform::Send(update::StopUpdateChecker);
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_FALSE(InProgress());
  EXPECT_TRUE(Label().enabled);
  // Leaves time for a completion that is still queued to run, which would then show up as a file,
  // a box or a log count in the checks below.
  platform::PumpHostLoopFor(200);
  EXPECT_FALSE(TargetExists(u"2_01"));
  EXPECT_TRUE(Boxes().empty()) << "the dropped transfer's completion never ran";
  EXPECT_EQ(common::LogCountersText(), u"0 / 0");
  // At once: within 5 s, scaled, and before the transfer could have ended by itself, or the bound proves nothing.
  const auto bound = std::chrono::milliseconds(test_timing::ScaledMs(5000));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(stopped - start);
  // The time already spent plus the bound must stay below 14800 ms. Unscaled that is about 300 +
  // 5000 = 5300, so the limit is meaningful. A bound stretched to 14500 would reach 14800, and a
  // stop that waited for the end could pass. The skip affects just the timing, since the
  // expectations above have already been evaluated.
  if (start - began + bound >= whole_transfer)
    GTEST_SKIP() << "too slow here to tell a stop at once from one at the transfer's end (bound " << bound.count()
                 << " ms); the stop took " << took.count() << " ms";
  EXPECT_LT(took, bound) << "the stop waited for the transfer";
}

}  // namespace
