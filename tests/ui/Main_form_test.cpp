// The main window's model: cron_timer sweeps idle HTTP connections whatever AutoVersionCheck says, and counts the
// update countdown down only with it; the process-wide form is created and destroyed once.
#include "ui/Main_form.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "Timing.h"
#include "platform/Main_thread.h"
#include "state/Connections.h"
#include "state/Connections_testing.h"
#include "ui/Form_testing.h"
#include "ui/Main_form_testing.h"
#include "update/Update_schedule.h"
#include "update/Update_schedule_testing.h"

namespace {

// Milliseconds, handed to the registry as its clock. Atomic, as a sweep may read it on the main
// thread while a test moves it. It only goes forward and is not reset between tests; only
// differences matter.
std::atomic<int64_t> g_ms{1'000'000};
int64_t FakeMs() {
  return g_ms;
}

class MainForm : public testing::Test {
 protected:
  // Runs once for the whole suite. The working folder becomes a new one with a logs folder in it,
  // so relative paths stay out of the source tree, and the random number keeps runs at the same
  // time apart.
  static void SetUpTestSuite() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path() / ("murmurel-ui-" + std::to_string(random()));
    std::filesystem::create_directories(base / "logs");
    std::filesystem::current_path(base);
  }
  void SetUp() override {
    platform::StartMainThread();
    state::test_seams::ClearConnections();
    state::StartConnectionsRegistry();
    state::test_seams::SetConnectionsClocks(FakeMs, nullptr);
  }
  // The form goes first, while the main thread still runs, so no tick comes during the rest. The
  // interval, the planted faults and the clocks are process-wide and would otherwise reach the
  // next test.
  void TearDown() override {
    ui::DestroyMainForm();
    platform::StopMainThread();
    ui::testing::SetCronInterval(0);
    ui::testing::ClearFaults();
    state::test_seams::SetConnectionsClocks(nullptr, nullptr);
    state::test_seams::ClearConnections();
  }

  // An HTTP connection that has been idle for more than five minutes.
  static std::u16string IdleHttpConnection() {
    const std::u16string id = state::AddConnection(u"a", u"10.0.0.1", 0, false, state::kTransportHttp);
    // 301 s, one more than five minutes. Moving the clock ages every connection already there, so
    // one that is to stay fresh must be added after this call.
    g_ms += 301'000;
    return id;
  }

  // Until done, pumping the host's loop, for at least 5 s, scaled (the timer ticks every 20 ms here).
  static bool WaitFor(const std::function<bool()>& done) {
    const int64_t rounds = test_timing::ScaledMs(5000) / 10;
    for (int64_t i = 0; i < rounds && !done(); ++i) platform::PumpHostLoopFor(10);
    // Asked once more, so a condition met during the last round still counts.
    return done();
  }

  static ui::MainFormSettings WithAutoVersionCheck(bool on) {
    ui::MainFormSettings settings;
    settings.auto_version_check = on;
    return settings;
  }
};

TEST_F(MainForm, TheTimerSweepsIdleConnectionsEvenWithoutAutoVersionCheck) {
  // The sweep is the core's housekeeping; the timer runs it through the outlet the core installs.
  ui::MainFormOutlets outlets;
  outlets.housekeeping = [] { state::DeleteExpiredConnections(); };
  const ui::MainFormSettings settings = WithAutoVersionCheck(false);
  update::testing::SetUpdateCountdown(1440);
  ui::testing::SetCronInterval(20);
  const std::u16string idle = IdleHttpConnection();
  // Added after the clock has jumped, so its idle time is zero and the same sweep must leave it
  // alone.
  const std::u16string fresh = state::AddConnection(u"b", u"10.0.0.2", 0, false, state::kTransportHttp);
  ui::CreateMainForm(settings, std::move(outlets));
  ASSERT_NE(ui::MainForm(), nullptr);
  EXPECT_TRUE(ui::MainForm()->cron_timer_enabled());
  EXPECT_TRUE(WaitFor([&] { return !state::ConnectionIdExists(idle); })) << "the idle connection was not swept";
  EXPECT_TRUE(state::ConnectionIdExists(fresh));
  // Time for about five ticks of 20 ms; had one of them counted, the countdown would have left
  // 1440.
  platform::PumpHostLoopFor(100);
  EXPECT_EQ(update::UpdateCountdown(), 1440) << "the countdown runs only with AutoVersionCheck";
}

TEST_F(MainForm, AFaultInATickIsLoggedByTheErrorHandlerAndTheTimerTicksOn) {
  ui::MainFormOutlets outlets;
  outlets.housekeeping = [] { state::DeleteExpiredConnections(); };
  ui::testing::SetCronInterval(20);
  // Planted before the form exists, so that a tick of its timer meets the fault. The name is also
  // the one expected in the logged text.
  ui::testing::PlantFault("TTimer cron_timer");
  ui::CreateMainForm(WithAutoVersionCheck(false), std::move(outlets));
  // The memo belongs to the main thread, so its text is copied there and only the copy is
  // returned.
  const auto newest = [] {
    std::u16string text;
    platform::Send([&] { text = ui::MainForm()->Find("last_log_memo")->text; });
    return text;
  };
  EXPECT_TRUE(WaitFor([&] { return !newest().empty(); })) << "nothing was logged";
  EXPECT_NE(newest().find(u"Неизвестная ошибка: \"test fault\" с пометкой \"std::runtime_error\" в элементе "
                          u"TTimer cron_timer"),
            std::u16string::npos);
  // Made idle only after the fault was logged, so its removal proves that a later tick ran.
  const std::u16string idle = IdleHttpConnection();
  EXPECT_TRUE(WaitFor([&] { return !state::ConnectionIdExists(idle); })) << "the timer stopped after the fault";
}

TEST_F(MainForm, TheCountdownStepsByFiveAndAsksForTheCheckAtZero) {
  const ui::MainFormSettings settings = WithAutoVersionCheck(true);
  ui::CreateMainForm(settings);
  // The number of requests is process-wide and other tests may have raised it, so only the
  // difference is checked.
  const int64_t checks = ui::AutomaticUpdateChecksRequested();
  update::testing::SetUpdateCountdown(1440);
  // The tick is called directly, on the form's own thread, so each call is exactly one step: 1440
  // to 1435, then 10 to 5.
  platform::Send([] { ui::MainForm()->cron_timerTimer(); });
  EXPECT_EQ(update::UpdateCountdown(), 1435);
  update::testing::SetUpdateCountdown(10);
  platform::Send([] { ui::MainForm()->cron_timerTimer(); });
  EXPECT_EQ(update::UpdateCountdown(), 5);
  EXPECT_EQ(ui::AutomaticUpdateChecksRequested(), checks);
  // From 5 this step reaches 0: one check is requested and the countdown starts again at 1440.
  platform::Send([] { ui::MainForm()->cron_timerTimer(); });
  EXPECT_EQ(update::UpdateCountdown(), 1440);
  EXPECT_EQ(ui::AutomaticUpdateChecksRequested(), checks + 1);
}

TEST_F(MainForm, TheCountdownOutlivesTheFormAndTheTimerEndsWithIt) {
  const ui::MainFormSettings settings = WithAutoVersionCheck(true);
  ui::testing::SetCronInterval(20);
  update::testing::SetUpdateCountdown(700);
  ui::CreateMainForm(settings);
  ui::TMainForm* first = ui::MainForm();
  // A second creation while a form exists keeps the first one.
  ui::CreateMainForm(settings);
  EXPECT_EQ(ui::MainForm(), first) << "one main window";
  EXPECT_TRUE(WaitFor([] { return update::UpdateCountdown() < 700; }));
  ui::DestroyMainForm();
  EXPECT_EQ(ui::MainForm(), nullptr);
  // Read after the form is destroyed, when no tick can change it any more.
  const int32_t left = update::UpdateCountdown();
  const std::u16string idle = IdleHttpConnection();
  // More than seven intervals of 20 ms, so a timer that outlived its form would have moved the
  // countdown.
  platform::PumpHostLoopFor(150);
  EXPECT_TRUE(state::ConnectionIdExists(idle)) << "no sweep after the form is gone";
  EXPECT_EQ(update::UpdateCountdown(), left);
  ui::CreateMainForm(settings);
  EXPECT_EQ(update::UpdateCountdown(), left) << "a new form does not start the countdown again";
  EXPECT_TRUE(WaitFor([&] { return update::UpdateCountdown() < left; })) << "the new form's timer counts on from there";
}

}  // namespace
