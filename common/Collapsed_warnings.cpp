// One window of one second per kind of warning, and the summary of what it left out.
#include "common/Collapsed_warnings.h"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "common/Logging.h"
#include "common/Text_utils.h"
#include "platform/Clock.h"

namespace common {
namespace {

constexpr int64_t kWindowMs = 1000;

struct KindState {
  int64_t window_start_ms = 0;
  int32_t logged_in_window = 0;
  int64_t left_out = 0;
  std::u16string last_left_out;
};

struct CollapseState {
  std::mutex mutex;
  std::array<KindState, static_cast<size_t>(WarningKind::kCount)> kinds{};
  int64_t (*clock)() = platform::MonotonicMilliseconds;  // milliseconds
};

CollapseState& State() {
  static CollapseState state;  // lives for the library's load; the stop has joined the loops that log
  return state;
}

std::atomic<bool> g_any_left_out{false};

int64_t NowMs(const CollapseState& state) {
  return state.clock();
}

std::u16string SummaryLine(const KindState& kind) {
  return FormatText(u"Похожих предупреждений не записано: %s; последнее: \"%s\"",
                    {IntToText(kind.left_out), kind.last_left_out});
}

// Under the lock: starts a new window when the current one is over and answers the summary line it owes (empty
// for none).
std::u16string RollWindowLocked(KindState& kind, int64_t now) {
  if (now - kind.window_start_ms < kWindowMs) return {};
  std::u16string summary;
  if (kind.left_out > 0) summary = SummaryLine(kind);
  kind.window_start_ms = now;
  kind.logged_in_window = 0;
  kind.left_out = 0;
  kind.last_left_out.clear();
  return summary;
}

}  // namespace

void NotifyCollapsedWarning(WarningKind kind, const std::u16string& message) {
  const auto index = static_cast<size_t>(kind);
  if (index >= static_cast<size_t>(WarningKind::kCount)) return;
  std::u16string summary;
  bool log_message = false;
  {
    CollapseState& state = State();
    std::lock_guard lock(state.mutex);
    KindState& entry = state.kinds[index];
    summary = RollWindowLocked(entry, NowMs(state));
    if (entry.logged_in_window < kCollapsedWarningsPerSecond) {
      ++entry.logged_in_window;
      log_message = true;
    } else {
      ++entry.left_out;
      entry.last_left_out = message;
      g_any_left_out = true;
    }
  }
  // Logged outside the lock: a record may take time (the file, the windows) and must not hold other threads here.
  if (!summary.empty()) NotifyConnectionsWarning(summary);
  if (log_message) NotifyConnectionsWarning(message);
}

void FlushCollapsedWarnings() {
  if (!g_any_left_out.load()) return;
  std::vector<std::u16string> summaries;
  {
    CollapseState& state = State();
    std::lock_guard lock(state.mutex);
    const int64_t now = NowMs(state);
    bool still_left_out = false;
    for (KindState& kind : state.kinds) {
      std::u16string summary = RollWindowLocked(kind, now);
      if (!summary.empty()) summaries.push_back(std::move(summary));
      if (kind.left_out > 0) still_left_out = true;
    }
    g_any_left_out = still_left_out;
  }
  for (const std::u16string& summary : summaries) NotifyConnectionsWarning(summary);
}

// Declared in common/Collapsed_warnings_testing.h, which the product never includes.
namespace testing {
void SetCollapsedWarningsClock(int64_t (*clock)()) {
  CollapseState& state = State();
  std::lock_guard lock(state.mutex);
  state.clock = clock ? clock : platform::MonotonicMilliseconds;
  state.kinds = {};
  g_any_left_out = false;
}
}  // namespace testing

}  // namespace common
