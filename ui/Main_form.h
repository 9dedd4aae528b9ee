// The main window's model (TMainForm): for now its maintenance timer, cron_timer, which sweeps idle HTTP
// connections and counts down to the daily automatic update check. Portable and headless; the Win32 view comes
// with the windows. One instance exists from plug-in start to plug-in stop, created and destroyed on the main
// thread.
#pragma once
#include <cstdint>

namespace ui {

inline constexpr uint32_t kCronIntervalMs = 300000;     // cron_timer: every five minutes
inline constexpr int32_t kUpdateCountdownStart = 1440;  // minutes between automatic update checks
inline constexpr int32_t kUpdateCountdownStep = 5;      // minutes taken off at each cron_timer tick

class TMainForm {
 public:
  // Starts cron_timer on the main thread (the caller must be on it). auto_version_check is the setting as read
  // at creation: it decides whether the update countdown runs; the sweep always does.
  explicit TMainForm(bool auto_version_check);
  ~TMainForm();
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // One tick: DeleteExpiredConnections, then (with AutoVersionCheck) the update countdown.
  void cron_timerTimer();
  bool cron_timer_enabled() const { return cron_timer_ != 0; }

 private:
  bool auto_version_check_;
  int cron_timer_ = 0;
};

// The one main window: created by plug-in start and destroyed by plug-in stop, both run on the main thread
// through platform::Send. Create does nothing when it exists; Destroy nothing when it does not.
void CreateMainForm();
void DestroyMainForm();
TMainForm* MainForm();

// The update countdown in minutes: process-wide, 1440 when the library is loaded, not reset by a stop and start.
int32_t UpdateCountdown();
// How many times the countdown reached 0 and asked for the automatic update check.
int64_t AutomaticUpdateChecksRequested();

// Tests only: cron_timer's interval for forms created from now on (0 restores five minutes), and the countdown.
void SetCronIntervalForTests(uint32_t interval_ms);
void SetUpdateCountdownForTests(int32_t minutes);

}  // namespace ui
