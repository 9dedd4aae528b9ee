// The window models: the main window's controls and how they follow the switch, the counters, the newest record,
// the connection count, the first run, the tray menu and the plug-in stop request; the application-wide error
// handler; the log window's loading and live records; the about window's texts. Natively, with no main thread
// running, so every handler runs at once on the test's thread.
#include "ui/Windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "../common/Log_fixture.h"
#include "Timing.h"
#include "common/Data_folder.h"
#include "common/Logging.h"
#include "common/Translation.h"
#include "platform/Main_thread.h"
#include "platform/Message_box.h"
#include "state/Connections.h"
#include "state/Connections_testing.h"
#include "ui/About_form.h"
#include "ui/Connections_form.h"
#include "ui/Form_testing.h"
#include "ui/Log_form.h"
#include "ui/Main_form.h"
#include "ui/Version_label.h"
#include "update/Version_label.h"

namespace {

using ui::ControlKind;

// Stands in for the core behind the main window. The counters record what the window asks for,
// while sync_active is the answer it gets back. Nothing links them: a start request does not set
// sync_active, so a test sets it by hand.
struct Outlets {
  bool sync_active = false;
  int start_sync = 0, stop_sync = 0, show_options = 0, show_about = 0, plugin_stop = 0, clear_first_run = 0;
};

class Windows : public testing::Test {
 protected:
  void SetUp() override {
    // The data folder and its logs subfolder must be in place before the daily log is opened
    // below.
    common::SetDataFolder(folder_.Folder());
    std::filesystem::create_directories(folder_.path() / "logs");
    common::LoadLanguage(u"en");
    // A fixed clock makes the output exact: records begin with "[09:15:02]" and the file is named
    // 2026.12.14.log, the name LogFileText reads. It has to be set before the file is opened.
    common::SetLogClock([] { return platform::LocalTime{2026, 12, 14, 9, 15, 2}; });
    // Closing first makes the open below start a file under this test's folder and date, even if a
    // log was still open.
    common::CloseLogFile();
    common::OpenDailyLogFile();
    common::SetFileLogging(true);
    // The counters belong to the log and not to a window, so without this reset an earlier test's
    // errors would show up in the "0 / 0" checks.
    common::ResetLogCounters();
    platform::SetMessageBoxHook([this](const platform::MessageBoxRequest& box) {
      boxes_.push_back(box);
      // answer_ is read at the time of each call, so a test can change it between two boxes.
      return answer_;
    });
    ui::MainFormOutlets& outlets = outlets_;
    outlets.sync_active = [this] { return calls_.sync_active; };
    outlets.start_sync = [this] { ++calls_.start_sync; };
    outlets.stop_sync = [this] { ++calls_.stop_sync; };
    outlets.show_options = [this] { ++calls_.show_options; };
    outlets.show_about = [this] { ++calls_.show_about; };
    outlets.request_plugin_stop = [this] { ++calls_.plugin_stop; };
    outlets.clear_first_plug_run = [this] { ++calls_.clear_first_run; };
  }
  // The window goes first, while the outlets and the log it may use still exist. The log is closed
  // here because folder_ is destroyed after this method, and Windows does not delete a file that
  // is open.
  void TearDown() override {
    ui::DestroyMainForm();
    ui::testing::ClearFaults();
    platform::SetMessageBoxHook(nullptr);
    common::CloseLogFile();
    common::SetLogClock(nullptr);
  }

  // The ui module owns the window, so the reference is valid only until DestroyMainForm. Of the
  // settings, the tests below vary the first, which shows the working time, and the third, which
  // marks the first run.
  ui::TMainForm& Create(ui::MainFormSettings settings = {}) {
    ui::CreateMainForm(settings, outlets_);
    return *ui::MainForm();
  }
  static const ui::Control& Get(const ui::Form& form, const char* name) {
    const ui::Control* control = form.Find(name);
    // Throwing turns a misspelt or removed control into a test failure that gives its name, where
    // a null pointer would crash the whole run.
    if (!control) throw std::runtime_error(std::string("no control ") + name);
    return *control;
  }
  // Closes the log so that its records are on disk, reads the bytes, and opens it again so that
  // later records still have a file. The file is in the ANSI code page and is converted to UTF-8
  // to compare with the literals in this source.
  std::string LogFileText() {
    common::CloseLogFile();
    std::ifstream in(folder_.path() / "logs" / "2026.12.14.log", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    common::OpenDailyLogFile();
    return platform::Utf16ToUtf8(platform::FromAnsi(bytes));
  }

  test::TempFolder folder_;
  Outlets calls_;
  ui::MainFormOutlets outlets_;  // given to each main window the test creates
  // Whole requests are kept, not just texts, because the tests also check captions and flags.
  std::vector<platform::MessageBoxRequest> boxes_;
  int answer_ = platform::kAnswerOk;
};

TEST_F(Windows, TheMainWindowStartsWithEveryControlAsDescribed) {
  // The first value hides the working time, hence the two hidden rows in the table. The third
  // leaves out the first-run notice.
  ui::TMainForm& form = Create({false, true, false, 0});
  EXPECT_EQ(form.Caption(), u"CommFort Murmurel 2.00");
  EXPECT_TRUE(form.Visible());
  struct Expected {
    const char* name;
    std::u16string text, hint;
    bool enabled, visible;
  };
  // The rows describe a visible window with the switch off: the menu offers to minimise and to
  // turn on, and the connections button and count are disabled until serving starts.
  const Expected table[] = {
      {"plug_sync_but", u"", u"Включить плагин", true, true},
      {"open_log_but", u"", u"Логи", true, true},
      {"show_conn_but", u"", u"Активные соединения", false, true},
      {"settings_button", u"", u"Настройки", true, true},
      {"version_label", u"2.00", u"Проверить наличие новой версии", true, true},
      {"errors_label", u"Ошибок / Предупреждений", u"Количество серьёзных ошибок \\ Предупреждений", true, true},
      {"errors_state", u"0 / 0", u"", true, true},
      {"web_users_label", u"Активные соединения",
       u"Количество пользователей подключенных к плагину через сторонние клиенты", true, true},
      {"web_users_state", u"Отсутствуют", u"", false, true},
      {"time_plus_lbl", u"Время работы", u"Время работы плагина с момента запуска из списка плагинов", true, false},
      {"time_plus_state", u"00:00:00", u"чч:мм:сс", true, false},
      {"last_log_memo", u"", u"Last log record", true, true},
      {"tray_icon", u"", u"CommFort Murmurel 2.00", true, true},
      {"open_window_item", u"Свернуть окно", u"", true, true},
      {"plugin_state_item", u"Включить плагин", u"", true, true},
      {"plugin_terminate_item", u"Остановить плагин", u"", true, true},
      {"settings_item", u"Настройки", u"", true, true},
      {"about_item", u"О плагине", u"", true, true},
  };
  for (const Expected& expected : table) {
    SCOPED_TRACE(expected.name);
    const ui::Control& control = Get(form, expected.name);
    EXPECT_EQ(control.text, expected.text);
    EXPECT_EQ(control.hint, expected.hint);
    EXPECT_EQ(control.enabled, expected.enabled);
    EXPECT_EQ(control.visible, expected.visible);
  }
  // The glyph is named after what a click will do, so "plug_on" means that the plug-in is off now.
  EXPECT_EQ(Get(form, "plug_sync_but").image, "plug_on");
  // The tray menu's five items, in order.
  std::vector<std::string> items;
  // Controls() gives the items in menu order, so this vector comparison fails on a reordered item
  // as well as on a missing or extra one.
  for (const ui::Control& control : form.Controls())
    if (control.kind == ControlKind::kMenuItem) items.push_back(control.name);
  EXPECT_EQ(items, (std::vector<std::string>{"open_window_item", "plugin_state_item", "plugin_terminate_item",
                                             "settings_item", "about_item"}));
}

TEST_F(Windows, TheSwitchStateSwapsGlyphHintMenuCaptionAndEnabledStates) {
  ui::TMainForm& form = Create();
  struct Case {
    bool active;
    const char* image;
    std::u16string action;
  };
  // On first and then off, so the second round proves that everything is set back, which a fresh
  // window alone would not show.
  for (const Case& c : {Case{true, "plug_off", u"Выключить плагин"}, Case{false, "plug_on", u"Включить плагин"}}) {
    SCOPED_TRACE(c.active);
    // This changes how the window is drawn and nothing else; calls_.sync_active stays false
    // throughout the loop.
    ui::SetMainFormSyncState(c.active);
    EXPECT_EQ(Get(form, "plug_sync_but").image, c.image);
    EXPECT_EQ(Get(form, "plug_sync_but").hint, c.action);
    EXPECT_EQ(Get(form, "plugin_state_item").text, c.action);
    EXPECT_EQ(Get(form, "show_conn_but").enabled, c.active);
    EXPECT_EQ(Get(form, "web_users_state").enabled, c.active);
  }
  // The switch and its menu item start or stop by the state the core reports.
  form.Click("plug_sync_but");
  EXPECT_EQ(calls_.start_sync, 1);
  // The window is still drawn as off from the last round, yet the click must stop: the handler
  // asks the sync_active outlet and does not go by its own glyph or caption.
  calls_.sync_active = true;
  form.Click("plugin_state_item");
  EXPECT_EQ(calls_.stop_sync, 1);
  EXPECT_EQ(calls_.start_sync, 1);
}

// Two texts both mean zero: "No connections" is for serving with nobody connected, "Отсутствуют"
// for not serving at all.
TEST_F(Windows, ConnectionCountsShowTheNumberThenNoConnectionsAndStoppedShowsNone) {
  ui::TMainForm& form = Create();
  ui::SetMainFormSyncState(true);
  form.ConnectionsCountChanged(2);
  EXPECT_EQ(Get(form, "web_users_state").text, u"2");
  form.ConnectionsCountChanged(0);
  EXPECT_EQ(Get(form, "web_users_state").text, u"No connections");
  // A count of 1 is showing when serving stops, so the label must be overwritten by the stop
  // itself and not by a change of count.
  form.ConnectionsCountChanged(1);
  ui::SetMainFormSyncState(false);
  EXPECT_EQ(Get(form, "web_users_state").text, u"Отсутствуют");
  // While stopped the sweep may still delete an idle connection: the label keeps saying that none are served.
  form.ConnectionsCountChanged(0);
  EXPECT_EQ(Get(form, "web_users_state").text, u"Отсутствуют");
}

TEST_F(Windows, SwitchingServingOnShowsTheConnectionsThatOutlivedTheStopAtOnce) {
  // Connections outlive a stop of serving and the window itself: the registry holds two before this window exists
  // and the window is told of no change.
  state::StartConnectionsRegistry();
  state::AddConnection(u"a", u"10.0.0.1", 0, false, state::kTransportHttp);
  state::AddConnection(u"b", u"10.0.0.2", 0, false, state::kTransportHttp);
  ui::TMainForm& form = Create();
  // Two connections are registered, but with serving off the label still reports none.
  EXPECT_EQ(Get(form, "web_users_state").text, u"Отсутствуют");
  ui::SetMainFormSyncState(true);
  // No count was sent to the window, so the 2 can only have been read from the registry when the
  // state changed.
  EXPECT_EQ(Get(form, "web_users_state").text, u"2");
  ui::SetMainFormSyncState(false);
  ui::SetMainFormSyncState(true);
  EXPECT_EQ(Get(form, "web_users_state").text, u"2");
  // The registry outlives this test's window. Left filled, it would give later tests two
  // connections they did not add.
  state::test_seams::ClearConnections();
}

TEST_F(Windows, CountersAndTheNewestRecordFollowTheLogAndTheLogButtonResetsThem) {
  ui::TMainForm& form = Create();
  common::Notify(u"careful", false, common::kCategoryConnections, common::kLevelWarn);
  // Errors are on the left and warnings on the right, so one warning makes "0 / 1" and the error
  // below makes "1 / 1".
  EXPECT_EQ(Get(form, "errors_state").text, u"0 / 1");
  // The line is built from the time, the category and the text, with a full stop added: "careful"
  // becomes "careful.".
  EXPECT_EQ(Get(form, "last_log_memo").text, u"[09:15:02] Соединения. careful.");
  EXPECT_EQ(Get(form, "last_log_memo").colour, common::kColourWarn);
  common::Notify(u"broken", false, common::kCategoryDatabase, common::kLevelError);
  EXPECT_EQ(Get(form, "errors_state").text, u"1 / 1");
  EXPECT_EQ(Get(form, "last_log_memo").colour, common::kColourError);
  // Opening the log counts as having seen the records, so both numbers go back to zero.
  form.Click("open_log_but");
  EXPECT_EQ(Get(form, "errors_state").text, u"0 / 0");
  ASSERT_NE(ui::LogForm(), nullptr);
  // Pressed again while the log window is open: it only comes to the front, and the counters reset again.
  common::Notify(u"again", false, common::kCategoryGeneral, common::kLevelWarn);
  // The pointer is kept to show that the second click reuses the same window. The warning just
  // above had raised the label to "0 / 1", which the click must clear again.
  ui::TLogForm* log = ui::LogForm();
  form.Click("open_log_but");
  EXPECT_EQ(ui::LogForm(), log);
  EXPECT_EQ(Get(form, "errors_state").text, u"0 / 0");
}

TEST_F(Windows, TheFirstRunNoticeComesOnceAndAsksForTheOptions) {
  ui::TMainForm& form = Create({true, true, true, 0});
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, ui::kFirstRunNotice);
  EXPECT_EQ(boxes_[0].caption, u"Информация");
  // The mark is cleared through the outlet, so the core can forget it. The options are then asked
  // for once.
  EXPECT_EQ(calls_.clear_first_run, 1);
  EXPECT_EQ(calls_.show_options, 1);
  // Hidden with the close box and shown again from the tray: nothing again.
  form.Close();
  // Closing the main window only hides it, so form stays valid and its tray icon still takes
  // clicks. The log and about windows are destroyed when closed.
  EXPECT_FALSE(form.Visible());
  EXPECT_EQ(Get(form, "open_window_item").text, u"Открыть окно");
  form.Click("tray_icon");
  EXPECT_TRUE(form.Visible());
  EXPECT_EQ(Get(form, "open_window_item").text, u"Свернуть окно");
  form.Click("open_window_item");
  EXPECT_FALSE(form.Visible());
  form.Click("open_window_item");
  // The window has been shown twice more by now, and the notice is still the single box from
  // creation.
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(calls_.show_options, 1);
}

TEST_F(Windows, WithoutFirstPlugRunNoNoticeIsShown) {
  // The settings are those of the test above except for the third value, so that value alone
  // decides on the notice.
  Create({true, true, false, 0});
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(calls_.show_options, 0);
}

TEST_F(Windows, StoppingThePluginAsksFirstAndOnlyYesSendsTheRequest) {
  ui::TMainForm& form = Create();
  answer_ = platform::kAnswerNo;
  form.Click("plugin_terminate_item");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, ui::kStopPluginQuestion);
  EXPECT_EQ(boxes_[0].caption, u"Принятие решения");
  // The flags are compared whole, because an extra or missing one would change the buttons or the
  // icon.
  EXPECT_EQ(boxes_[0].flags, platform::kBoxTaskModal | platform::kBoxIconQuestion | platform::kBoxYesNo);
  EXPECT_EQ(calls_.plugin_stop, 0);
  answer_ = platform::kAnswerYes;
  form.Click("plugin_terminate_item");
  EXPECT_EQ(calls_.plugin_stop, 1);
}

TEST_F(Windows, MenuAndButtonsReachTheirWindows) {
  ui::TMainForm& form = Create();
  // The button and the menu item lead to the same outlet, so the two clicks add up to 2.
  form.Click("settings_button");
  form.Click("settings_item");
  EXPECT_EQ(calls_.show_options, 2);
  form.Click("about_item");
  EXPECT_EQ(calls_.show_about, 1);
  // A disabled control takes no click.
  form.Click("show_conn_but");
  // This button is enabled by default, so it is disabled by hand to show that Click itself
  // respects the state, whichever control it is given.
  form.SetEnabled("open_log_but", false);
  form.Click("open_log_but");
  EXPECT_EQ(ui::LogForm(), nullptr);
}

TEST_F(Windows, TheConnectionsButtonOpensOneListAndThePluginStopClosesIt) {
  ui::TMainForm& form = Create();
  calls_.sync_active = true;
  // The button starts disabled and would ignore the click. It is enabled directly, without
  // SetMainFormSyncState.
  form.SetEnabled("show_conn_but", true);
  form.Click("show_conn_but");
  // Kept for comparison only: once the secondary windows are destroyed, this pointer must not be
  // used.
  ui::TConnectionsList* list = ui::ConnectionsList();
  ASSERT_NE(list, nullptr);
  form.Click("show_conn_but");
  EXPECT_EQ(ui::ConnectionsList(), list) << "a second click only brings it to the front";
  ui::DestroySecondaryWindows();
  EXPECT_EQ(ui::ConnectionsList(), nullptr);
}

TEST_F(Windows, AnErrorEscapingAHandlerIsLoggedAndTheWindowGoesOn) {
  ui::TMainForm& form = Create();
  // The fault is tied to the element's class and name, the same text the log record ends with. It
  // fires once, which is why the second click below reaches its handler.
  ui::testing::PlantFault("TSpeedButton settings_button");
  form.Click("settings_button");
  EXPECT_EQ(calls_.show_options, 0) << "the fault comes before the handler's work";
  // The escaped exception is counted as an error, not a warning, and the open window shows it at
  // once.
  EXPECT_EQ(Get(form, "errors_state").text, u"1 / 0");
  EXPECT_NE(LogFileText().find("[error] [Общие] Неизвестная ошибка: \"test fault\" с пометкой "
                               "\"std::runtime_error\" в элементе TSpeedButton settings_button."),
            std::string::npos);
  form.Click("settings_button");
  EXPECT_EQ(calls_.show_options, 1);
  // A non-standard exception is logged too.
  EXPECT_EQ(ui::UnknownErrorText(u"m", "int", "TLogForm"),
            u"Неизвестная ошибка: \"m\" с пометкой \"int\" в элементе TLogForm");
}

TEST_F(Windows, AnErrorInARoutinePostedToTheMainThreadIsLoggedAsSynchronization) {
  Create();
  platform::StartMainThread();
  // The two routines take different paths: a standard exception is logged as a warning with its
  // text, while the thrown int has no text and is logged as a serious error.
  platform::Post([] { throw std::runtime_error("lost count"); });
  platform::Post([] { throw 7; });
  // Atomic, because the routine that sets it may run on another thread than the one polling it
  // below.
  std::atomic<bool> done{false};
  platform::Post([&] { done = true; });
  // Posted routines run from the host's own loop (on Windows, this thread's; elsewhere the main thread's own):
  // pumped for at least 5 s, scaled.
  const int64_t rounds = test_timing::ScaledMs(5000) / 10;
  for (int64_t i = 0; i < rounds && !done; ++i) platform::PumpHostLoopFor(10);
  // Posted last, this routine also shows that the two exceptions did not stop the ones behind
  // them.
  EXPECT_TRUE(done);
  // The main thread is stopped before the log is read and before done, which the last routine
  // holds by reference, goes out of scope.
  platform::StopMainThread();
  const std::string log = LogFileText();
  EXPECT_NE(log.find("[warn] [Соединения] Error during Main form connections synchronization: \"lost count\"."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[error] [Соединения] Serious error during Main form connections synchronization."),
            std::string::npos)
      << log;
}

TEST_F(Windows, WorkingTimeIsShownOnlyWithShowWorkTime) {
  platform::StartMainThread();
  // With the setting off the timer must be off too, not merely its labels hidden.
  for (bool show : {false, true}) {
    SCOPED_TRACE(show);
    ui::TMainForm& form = Create({show, false, false, 0});
    EXPECT_EQ(Get(form, "time_plus_lbl").visible, show);
    EXPECT_EQ(Get(form, "time_plus_state").visible, show);
    EXPECT_EQ(form.work_time_timer_enabled(), show);
    // Each round needs a window created with its own settings, so the old one goes here and the
    // reference form ends with it.
    ui::DestroyMainForm();
  }
  platform::StopMainThread();
}

TEST_F(Windows, VersionLabelDrawsTheUpdateCheckersStateAsItChanges) {
  ui::TMainForm& form = Create();
  EXPECT_EQ(Get(form, "version_label").text, u"2.00");
  EXPECT_EQ(Get(form, "version_label").hint, u"Проверить наличие новой версии");
  // The checker changes its label while the window is open: the window follows at once.
  update::SetVersionLabelCaption(u"2.00 (!)");
  update::SetVersionLabelHint(u"new");
  update::SetVersionLabelEnabled(false);
  EXPECT_EQ(Get(form, "version_label").text, u"2.00 (!)");
  EXPECT_EQ(Get(form, "version_label").hint, u"new");
  EXPECT_FALSE(Get(form, "version_label").enabled);
  // Disabled while a transfer runs: a click does nothing; enabled again, it runs the label's click.
  int clicks = 0;
  // The handler captures a local by reference and is kept outside the window, so it is removed
  // again before this test ends.
  ui::SetVersionLabelClickHandler([&] { ++clicks; });
  form.Click("version_label");
  EXPECT_EQ(clicks, 0);
  update::SetVersionLabelEnabled(true);
  form.Click("version_label");
  EXPECT_EQ(clicks, 1);
  ui::SetVersionLabelClickHandler(nullptr);
  // A window created later starts from the checker's state, not from its own.
  ui::DestroyMainForm();
  ui::TMainForm& again = Create();
  // The "(!)" caption survives the destroyed window because the update module holds it.
  EXPECT_EQ(Get(again, "version_label").text, u"2.00 (!)");
  EXPECT_TRUE(Get(again, "version_label").enabled);
  // That state also outlives the test. Without this reset, other tests that expect "2.00" would
  // find "2.00 (!)".
  update::ResetVersionLabel();
  EXPECT_EQ(Get(again, "version_label").text, u"2.00");
}

TEST_F(Windows, TheLogWindowLoadsTodayNewestFirstAndPrependsNewRecordsLive) {
  Create();
  common::Notify(u"first", false, common::kCategoryGeneral, common::kLevelNotice);
  common::Notify(u"second", false, common::kCategoryEvents, common::kLevelWarn);
  common::Notify(u"third", false, common::kCategoryDatabase, common::kLevelError);
  ui::ShowLogWindow();
  ui::TLogForm* log = ui::LogForm();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->Caption(), u"Логи");
  EXPECT_EQ(Get(*log, "states_list_rich").hint, ui::kLogFormHint);
  // Copies just the text and colour of each run into a type that can be compared, so a whole list
  // is checked at once. It reads through log, so it must not be called after that window is
  // closed.
  auto text_and_colours = [&] {
    std::vector<test::Prepended> runs;
    for (const ui::TextRun& run : log->Runs("states_list_rich")) runs.push_back({run.text, run.colour});
    return runs;
  };
  // Each record gives two runs: the time in the notice colour, then category and text in the
  // colour of its level. Three records make six runs, the last one logged coming first.
  const std::vector<test::Prepended> loaded = {
      {u"[09:15:02] ", common::kColourNotice}, {u"БД. third.\r\n", common::kColourError},
      {u"[09:15:02] ", common::kColourNotice}, {u"События. second.\r\n", common::kColourWarn},
      {u"[09:15:02] ", common::kColourNotice}, {u"Общие. first.\r\n", common::kColourNotice}};
  EXPECT_EQ(text_and_colours(), loaded);
  common::Notify(u"live", false, common::kCategoryConnections, common::kLevelWarn);
  std::vector<test::Prepended> live = {{u"[09:15:02] ", common::kColourNotice},
                                       {u"Соединения. live.\r\n", common::kColourWarn}};
  // The live record's two runs are expected ahead of the six loaded ones, which must stay as they
  // were.
  live.insert(live.end(), loaded.begin(), loaded.end());
  EXPECT_EQ(text_and_colours(), live);
  // Closing destroys it; records meanwhile are not kept for it; reopening reloads the file.
  log->Close();
  EXPECT_EQ(ui::LogForm(), nullptr);
  common::Notify(u"while closed", false, common::kCategoryGeneral, common::kLevelNotice);
  ui::ShowLogWindow();
  // The old log pointer is dead after Close, so the new window is fetched afresh.
  ASSERT_NE(ui::LogForm(), nullptr);
  const auto& runs = ui::LogForm()->Runs("states_list_rich");
  // Five records are in the file by now (first, second, third, live, while closed), and at two
  // runs each that makes 10. Index 0 is the newest record's time and index 1 its text.
  ASSERT_EQ(runs.size(), 10u);
  EXPECT_EQ(runs[1].text, u"Общие. while closed.\r\n");
}

TEST_F(Windows, TheAboutWindowShowsNameVersionAndCreditsAndOpensOnce) {
  Create();
  ui::ShowAboutWindow();
  ui::TAboutForm* about = ui::AboutForm();
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->Caption(), u"О плагине");
  EXPECT_EQ(Get(*about, "name_label").text, u"Название: CommFort Murmurel");
  // The text is compared exactly, including the three spaces before the number.
  EXPECT_EQ(Get(*about, "version_label").text, u"Версия:   2.00");
  EXPECT_EQ(Get(*about, "site_link").hint, ui::kProjectSiteAddress);
  EXPECT_EQ(Get(*about, "forum_link").hint, ui::kSupportAddress);
  EXPECT_EQ(Get(*about, "logo_image").image, "logo");
  ui::ShowAboutWindow();
  EXPECT_EQ(ui::AboutForm(), about) << "a second request only brings it to the front";
  about->Close();
  // Unlike the main window, this one is destroyed by Close, so about must not be used past this
  // point.
  EXPECT_EQ(ui::AboutForm(), nullptr);
}

}  // namespace
