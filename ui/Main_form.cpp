// The main window's model: its controls, the switch state, the counters and the newest record, the connection
// count, the working time, the first-run notice, the tray menu, and cron_timer with the update countdown.
#include "ui/Main_form.h"

#include <atomic>
#include <memory>

#include "common/Messages.h"
#include "common/Product.h"
#include "common/Shared_operations.h"
#include "common/Text_utils.h"
#include "common/Translation.h"
#include "platform/Main_thread.h"
#include "platform/Message_box.h"
#include "platform/Text.h"
#include "state/Connections.h"
#include "ui/Connections_form.h"
#include "ui/Update_view.h"
#include "ui/Version_label.h"
#include "ui/Windows.h"
#include "update/Update_checker.h"
#include "update/Update_schedule.h"

namespace ui {
namespace {

std::atomic<int64_t> g_update_checks{0};
std::atomic<uint32_t> g_cron_interval_ms{kCronIntervalMs};  // only tests shorten it
// Touched only on the main thread.
std::unique_ptr<TMainForm> g_main_form;

constexpr char kWindowClass[] = "TMainForm";

// The daily automatic update check (counted for the tests).
void RunAutomaticUpdateCheck() {
  ++g_update_checks;
  update::CheckForNewVersion();
}

void Call(const std::function<void()>& outlet) {
  if (outlet) outlet();
}

// An error escaping a routine posted to the main thread (the connection count, a routine of another thread):
// logged in the connections category and never passed on.
void ReportPostedTaskError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    common::Notify(u"Error during Main form connections synchronization: \"" + platform::Utf8ToUtf16(e.what()) + u"\"",
                   false, common::kCategoryConnections, common::kLevelWarn);
  } catch (...) {
    // Any exception, whatever its type, is classified here; none is passed on.
    common::Notify(u"Serious error during Main form connections synchronization", false, common::kCategoryConnections,
                   common::kLevelError);
  }
}

// web_users_state while serving: the count, or the translated "no connections".
std::u16string ConnectionCountText(size_t count) {
  return count > 0 ? common::IntToText(static_cast<int64_t>(count)) : common::Translate(u"NoConnections");
}

FormStyle MainFormStyle() {
  FormStyle style;
  style.border = FormStyle::kSingle;
  style.min_width = 340;
  style.icon = "murmurel";
  return style;
}

}  // namespace

TMainForm::TMainForm(const MainFormSettings& settings, MainFormOutlets outlets)
    : Form(kWindowClass, MainFormStyle()), settings_(settings), outlets_(std::move(outlets)) {
  AddControls();
  // 1. The newest record's hint.
  SetHint("last_log_memo", common::Translate(u"LastLogHint"));
  // 2. The working time.
  if (settings_.show_work_time) {
    SetControlVisible("time_plus_lbl", true);
    SetControlVisible("time_plus_state", true);
    work_time_timer_ = platform::StartTimer(kWorkTimeIntervalMs, [] {
      RunGuarded(TimerElementName("work_time_timer"), [] {
        if (g_main_form) g_main_form->work_time_timerTimer();
      });
    });
  }
  // 3. cron_timer runs always: idle HTTP connections are swept whatever AutoVersionCheck says; the update
  // countdown only with it.
  // What escapes a tick goes to the application-wide handler, is logged, and the timer ticks on.
  cron_timer_ = platform::StartTimer(g_cron_interval_ms, [] {
    RunGuarded(TimerElementName("cron_timer"), [] {
      if (g_main_form) g_main_form->cron_timerTimer();
    });
  });
  // 4. The application-wide error handler: every handler of a form runs under RunGuarded; routines posted to the
  // main thread report through this one.
  platform::SetPostedTaskErrorHandler(&ReportPostedTaskError);
  // 5. Caption, version label and tray hint.
  const std::u16string title = std::u16string(common::kProductName) + u" " + common::kProductVersion;
  SetCaption(title);
  AttachVersionLabel(*this);
  SetHint("tray_icon", title);
  // 6. The counters.
  SetText("errors_state", common::LogCountersText());

  OnClick("plug_sync_but", [this] { plug_sync_butClick(); });
  OnClick("open_log_but", [this] { open_log_butClick(); });
  OnClick("show_conn_but", [this] { show_conn_butClick(); });
  OnClick("settings_button", [this] { settings_buttonClick(); });
  OnClick("version_label", [] { version_labelClick(); });
  OnClick("tray_icon", [this] { open_window_itemClick(); });
  OnClick("open_window_item", [this] { open_window_itemClick(); });
  OnClick("plugin_state_item", [this] { plug_sync_butClick(); });
  OnClick("plugin_terminate_item", [this] { plugin_terminate_itemClick(); });
  OnClick("settings_item", [this] { settings_buttonClick(); });
  OnClick("about_item", [this] { about_itemClick(); });
  OnClose([this] {
    SetVisible(false);
    SetText("open_window_item", kOpenWindowCaption);
  });
  // The first-run notice comes once the start has returned to the host, so that the start never waits for the
  // operator.
  OnFirstShow([] {
    auto show = [] {
      if (g_main_form) RunGuarded(kWindowClass, [] { g_main_form->FormShow(); });
    };
    if (platform::MainThreadRunning())
      platform::Post(show);
    else
      show();
  });

  common::SetMainWindowSink(this);
  state::SetMainWindowObserver(this);
  update::SetAutomaticCheckScheduled(settings_.auto_version_check);
}

TMainForm::~TMainForm() {
  if (cron_timer_) platform::StopTimer(cron_timer_);
  if (work_time_timer_) platform::StopTimer(work_time_timer_);
  DetachVersionLabel();
  update::SetAutomaticCheckScheduled(false);
  common::SetMainWindowSink(nullptr);
  state::SetMainWindowObserver(nullptr);
  common::SetApplicationWindow(nullptr);
}

void TMainForm::AddControls() {
  auto control = [this](const char* name, ControlKind kind, int x, int y, int width, int height) -> Control& {
    Control c;
    c.name = name;
    c.kind = kind;
    c.x = x, c.y = y, c.width = width, c.height = height;
    return Add(std::move(c));
  };
  Control& sync = control("plug_sync_but", ControlKind::kImageButton, 8, 8, 40, 40);
  sync.image = "plug_on";
  sync.hint = common::kSwitchOnAction;
  Control& log = control("open_log_but", ControlKind::kImageButton, 56, 14, 28, 28);
  log.image = "log_glyph";
  log.hint = u"Логи";
  Control& connections = control("show_conn_but", ControlKind::kImageButton, 88, 14, 28, 28);
  connections.image = "connections_glyph";
  connections.hint = u"Активные соединения";
  connections.enabled = false;
  Control& settings = control("settings_button", ControlKind::kImageButton, 120, 14, 28, 28);
  settings.image = "settings_glyph";
  settings.hint = u"Настройки";
  control("version_label", ControlKind::kLinkLabel, 296, 20, 0, 16);

  Control& errors_label = control("errors_label", ControlKind::kLabel, 8, 58, 0, 16);
  errors_label.text = u"Ошибок / Предупреждений";
  errors_label.hint = u"Количество серьёзных ошибок \\ Предупреждений";
  control("errors_state", ControlKind::kLabel, 200, 58, 0, 16).text = u"0 / 0";
  Control& users_label = control("web_users_label", ControlKind::kLabel, 8, 78, 0, 16);
  users_label.text = u"Активные соединения";
  users_label.hint = u"Количество пользователей подключенных к плагину через сторонние клиенты";
  Control& users = control("web_users_state", ControlKind::kLabel, 200, 78, 0, 16);
  users.text = common::kNoConnectionsStopped;
  users.enabled = false;
  Control& time_label = control("time_plus_lbl", ControlKind::kLabel, 8, 98, 0, 16);
  time_label.text = u"Время работы";
  time_label.hint = u"Время работы плагина с момента запуска из списка плагинов";
  time_label.visible = false;
  Control& time = control("time_plus_state", ControlKind::kLabel, 200, 98, 0, 16);
  time.text = u"00:00:00";
  time.hint = u"чч:мм:сс";
  time.visible = false;
  Control& memo = control("last_log_memo", ControlKind::kMemo, 8, 120, 0, 56);
  memo.stretch = true;

  control("tray_icon", ControlKind::kTrayIcon, 0, 0, 0, 0);
  control("open_window_item", ControlKind::kMenuItem, 0, 0, 0, 0).text = kHideWindowCaption;
  control("plugin_state_item", ControlKind::kMenuItem, 0, 0, 0, 0).text = common::kSwitchOnAction;
  control("plugin_terminate_item", ControlKind::kMenuItem, 0, 0, 0, 0).text = u"Остановить плагин";
  control("settings_item", ControlKind::kMenuItem, 0, 0, 0, 0).text = u"Настройки";
  control("about_item", ControlKind::kMenuItem, 0, 0, 0, 0).text = u"О плагине";
}

void TMainForm::SetSyncState(bool active) {
  serving_ = active;
  const char16_t* action = active ? common::kSwitchOffAction : common::kSwitchOnAction;
  SetImage("plug_sync_but", active ? "plug_off" : "plug_on");
  SetHint("plug_sync_but", action);
  SetText("plugin_state_item", action);
  SetEnabled("show_conn_but", active);
  SetEnabled("web_users_state", active);
  if (!active) {
    SetText("web_users_state", common::kNoConnectionsStopped);
    return;
  }
  // Connections outlive a stop of serving and a new window: the label shows the registry's count now, not the
  // last change it was told of.
  connection_count_ = state::ConnectionsCount();
  SetText("web_users_state", ConnectionCountText(connection_count_));
}

void TMainForm::plug_sync_butClick() {
  if (outlets_.sync_active && outlets_.sync_active())
    Call(outlets_.stop_sync);
  else
    Call(outlets_.start_sync);
}

void TMainForm::open_log_butClick() {
  common::ResetLogCounters();
  ShowLogWindow();
}

void TMainForm::show_conn_butClick() {
  ShowConnectionsList(outlets_.sync_active && outlets_.sync_active());
}

void TMainForm::settings_buttonClick() {
  Call(outlets_.show_options);
}

void TMainForm::about_itemClick() {
  Call(outlets_.show_about);
}

void TMainForm::open_window_itemClick() {
  ToggleWindow();
}

void TMainForm::ToggleWindow() {
  if (Visible()) {
    SetVisible(false);
    SetText("open_window_item", kOpenWindowCaption);
  } else {
    BringToFront();
    SetText("open_window_item", kHideWindowCaption);
  }
}

void TMainForm::plugin_terminate_itemClick() {
  if (common::ShowMessageBox(Handle(), kStopPluginQuestion, 3) == platform::kAnswerYes)
    Call(outlets_.request_plugin_stop);
}

void TMainForm::FormShow() {
  if (!settings_.first_plug_run) return;
  // Cleared first: whatever the notice or the settings window do, it is shown once in this run.
  settings_.first_plug_run = false;
  common::ShowMessageBox(Handle(), kFirstRunNotice, 4);
  Call(outlets_.clear_first_plug_run);
  Call(outlets_.show_options);
}

void TMainForm::work_time_timerTimer() {
  SetText("time_plus_state", common::ElapsedTimeText(settings_.start_time));
}

void TMainForm::cron_timerTimer() {
  Call(outlets_.housekeeping);
  if (!settings_.auto_version_check) return;
  if (update::CountDownToAutomaticCheck()) RunAutomaticUpdateCheck();
}

void TMainForm::ShowLastRecord(const std::u16string& text, uint32_t colour) {
  SetColour("last_log_memo", colour);
  SetText("last_log_memo", text);
}

void TMainForm::ShowCounters(const std::u16string& text) {
  SetText("errors_state", text);
}

void TMainForm::ConnectionsCountChanged(size_t count) {
  // A burst of changes (a thousand clients at once) arrives as a burst of these calls: the label shows the last
  // count once the burst has been handled.
  connection_count_ = count;
  if (count_refresh_pending_ && platform::MainThreadRunning()) return;
  auto refresh = [] {
    if (!g_main_form) return;
    g_main_form->count_refresh_pending_ = false;
    try {
      g_main_form->ShowConnectionCount();
    } catch (...) {
      // A routine posted to the main thread: nothing may escape into the host's message loop.
      ReportPostedTaskError(std::current_exception());
    }
  };
  if (platform::MainThreadRunning() && g_main_form.get() == this) {
    count_refresh_pending_ = true;
    platform::Post(refresh);
  } else {
    try {
      ShowConnectionCount();
    } catch (...) {
      // Called by the registry from any thread: nothing may travel back into its call.
      ReportPostedTaskError(std::current_exception());
    }
  }
}

void TMainForm::ShowConnectionCount() {
  // While stopped the label keeps "Отсутствуют": the sweep may still delete idle connections then, and a count
  // posted just before a stop may be handled after it.
  if (serving_) SetText("web_users_state", ConnectionCountText(connection_count_));
}

void CreateMainForm(const MainFormSettings& settings, MainFormOutlets outlets) {
  platform::Send([&] {
    if (g_main_form) return;
    g_main_form = std::make_unique<TMainForm>(settings, std::move(outlets));
    g_main_form->CreateView();
    common::SetApplicationWindow(g_main_form->Handle());
    InstallUpdateFormView();
    g_main_form->SetVisible(true);
  });
}

void DestroyMainForm() {
  platform::Send([] {
    DestroySecondaryWindows();
    g_main_form.reset();
    UnregisterViewClasses();
  });
}

TMainForm* MainForm() {
  return g_main_form.get();
}

void SetMainFormSyncState(bool active) {
  platform::Send([active] {
    if (g_main_form) g_main_form->SetSyncState(active);
  });
}

int64_t AutomaticUpdateChecksRequested() {
  return g_update_checks;
}

// Declared in ui/Main_form_testing.h, which the product never includes.
namespace testing {
void SetCronInterval(uint32_t interval_ms) {
  g_cron_interval_ms = interval_ms ? interval_ms : kCronIntervalMs;
}
}  // namespace testing

}  // namespace ui
