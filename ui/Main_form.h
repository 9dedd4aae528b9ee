// The main window (TMainForm): the plug-in's control panel with its notification-area icon. Its model holds every
// control's caption, hint and state and runs the handlers; the view (a Form view) draws it. It shows the switch
// state that StartSync / StopSync set, the error and warning counters and the newest log record (a log sink), the
// connection count (a connections observer), the working time, and runs cron_timer, which sweeps idle HTTP
// connections and steps down the update checker's countdown to the daily automatic check. One instance exists from
// plug-in start to plug-in stop, created, used and destroyed on the main thread.
#pragma once
#include <cstdint>
#include <functional>

#include "common/Logging.h"
#include "state/Connections.h"
#include "ui/Form.h"

namespace ui {

inline constexpr uint32_t kCronIntervalMs = 300000;    // cron_timer: every five minutes
inline constexpr uint32_t kWorkTimeIntervalMs = 3000;  // work_time_timer

// The settings the window reads at creation (section "Additional Properties") and the plug-in's start time.
struct MainFormSettings {
  bool show_work_time = true;
  bool auto_version_check = true;
  bool first_plug_run = false;
  int64_t start_time = 0;  // seconds since 1970
};

// What the window asks of the plug-in's core, given to the window when it is created and held by it until it is
// destroyed. A missing outlet does nothing (false for sync_active).
struct MainFormOutlets {
  std::function<bool()> sync_active;
  std::function<void()> start_sync;
  std::function<void()> stop_sync;
  std::function<void()> show_options;          // PluginShowOptions
  std::function<void()> show_about;            // PluginShowAbout
  std::function<void()> request_plugin_stop;   // host command 2100
  std::function<void()> clear_first_plug_run;  // FirstPlugRun := 0 in the settings file and in memory
  std::function<void()> housekeeping;          // the server's periodic work (the idle-connection sweep)
};

// The fixed texts of the window.
inline constexpr char16_t kFirstRunNotice[] =
    u"Плагин запущен впервые и требует обязательной настройки. Внесите настройки во всех разделах";
inline constexpr char16_t kStopPluginQuestion[] =
    u"Вы действительно хотите завершить работу плагина? Это приведёт к полной остановке его работы.";
inline constexpr char16_t kOpenWindowCaption[] = u"Открыть окно";
inline constexpr char16_t kHideWindowCaption[] = u"Свернуть окно";

class TMainForm : public Form, public common::MainWindowLogSink, public state::ConnectionsObserver {
 public:
  // Builds the controls and runs the creation steps; timers start when a main thread runs. The view is created
  // and the window shown by CreateMainForm.
  TMainForm(const MainFormSettings& settings, MainFormOutlets outlets);
  ~TMainForm() override;

  // The switch state that StartSync (true) and StopSync (false) set.
  void SetSyncState(bool active);

  // Handlers.
  void plug_sync_butClick();
  void open_log_butClick();
  void show_conn_butClick();
  void settings_buttonClick();
  void open_window_itemClick();  // also a click on the tray icon
  void plugin_terminate_itemClick();
  void about_itemClick();
  void FormShow();  // the first showing: the first-run notice
  void work_time_timerTimer();
  void cron_timerTimer();

  bool cron_timer_enabled() const { return cron_timer_ != 0; }
  bool work_time_timer_enabled() const { return work_time_timer_ != 0; }

  // common::MainWindowLogSink
  void ShowLastRecord(const std::u16string& text, uint32_t colour) override;
  void ShowCounters(const std::u16string& text) override;
  // state::ConnectionsObserver
  void ConnectionsCountChanged(size_t count) override;

 private:
  void AddControls();
  void ToggleWindow();
  void ShowConnectionCount();

  MainFormSettings settings_;
  const MainFormOutlets outlets_;
  bool serving_ = false;
  size_t connection_count_ = 0;
  bool count_refresh_pending_ = false;
  int cron_timer_ = 0;
  int work_time_timer_ = 0;
};

// The one main window: created and shown by plug-in start, destroyed by plug-in stop; both run on the main
// thread through platform::Send. Create does nothing when it exists; Destroy nothing when it does not.
void CreateMainForm(const MainFormSettings& settings, MainFormOutlets outlets = {});
void DestroyMainForm();
TMainForm* MainForm();
// The switch state on the main thread, when the window exists (StartSync / StopSync call it from the host thread).
void SetMainFormSyncState(bool active);

// How many times the countdown reached 0 and asked for the automatic update check.
int64_t AutomaticUpdateChecksRequested();

}  // namespace ui
