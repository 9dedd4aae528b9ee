// The main window's model: cron_timer and the update countdown.
#include "ui/Main_form.h"

#include <atomic>
#include <memory>

#include "common/Notif.h"
#include "core/Settings.h"
#include "platform/Main_thread.h"
#include "state/Connections.h"
#include "update/Update_checker.h"

namespace ui {
namespace {

std::atomic<int32_t> g_update_countdown{kUpdateCountdownStart};
std::atomic<int64_t> g_update_checks{0};
std::atomic<uint32_t> g_cron_interval_for_tests{0};
// Touched only on the main thread.
std::unique_ptr<TMainForm> g_main_form;

// The daily automatic update check (counted for the tests).
void RunAutomaticUpdateCheck() {
  ++g_update_checks;
  update::CheckForNewVersion();
}

}  // namespace

TMainForm::TMainForm(bool auto_version_check) : auto_version_check_(auto_version_check) {
  const uint32_t test_interval = g_cron_interval_for_tests;
  // The timer always runs: idle HTTP connections are swept whatever AutoVersionCheck says.
  cron_timer_ = platform::StartTimer(test_interval ? test_interval : kCronIntervalMs, [this] { cron_timerTimer(); });
}

TMainForm::~TMainForm() {
  if (cron_timer_) platform::StopTimer(cron_timer_);
}

void TMainForm::cron_timerTimer() {
  try {
    state::DeleteExpiredConnections();
    if (!auto_version_check_) return;
    if (g_update_countdown.fetch_sub(kUpdateCountdownStep) - kUpdateCountdownStep <= 0) {
      g_update_countdown = kUpdateCountdownStart;
      RunAutomaticUpdateCheck();
    }
  } catch (...) {
    // A timer handler must not end the main thread's loop; the registry logs its own failures.
  }
}

void CreateMainForm() {
  platform::Send([] {
    if (!g_main_form) g_main_form = std::make_unique<TMainForm>(core::CurrentSettings().auto_version_check);
  });
}

void DestroyMainForm() {
  platform::Send([] { g_main_form.reset(); });
}

TMainForm* MainForm() {
  return g_main_form.get();
}

int32_t UpdateCountdown() {
  return g_update_countdown;
}

int64_t AutomaticUpdateChecksRequested() {
  return g_update_checks;
}

void SetCronIntervalForTests(uint32_t interval_ms) {
  g_cron_interval_for_tests = interval_ms;
}

void SetUpdateCountdownForTests(int32_t minutes) {
  g_update_countdown = minutes;
}

}  // namespace ui
