// Warnings that come in floods when clients misbehave (resets, refusals, time limits): of each kind at most a
// few a second reach the log, and one line tells how many more there were.
#pragma once
#include <cstdint>
#include <string>

namespace common {

enum class WarningKind : int32_t {
  kClientReset = 0,
  kClientRefused = 1,
  kClientTimedOut = 2,
  kBudget = 3,  // a budget in all was passed and its largest holders cut
  kCount = 4
};

// Records of one kind logged within one second at most; the rest are counted.
inline constexpr int32_t kCollapsedWarningsPerSecond = 3;

// Logs the warning (category Connections) unless its kind has used its share of the current second; a warning
// left out is counted, and when a later second begins the count is logged once as a summary line with the last
// text left out. Callable from any thread.
void NotifyCollapsedWarning(WarningKind kind, const std::u16string& message);
// Logs the summary of each kind whose second is over with warnings left out. The listener loops call it at every
// pass, so a flood that stops is still summed up; cheap when nothing was left out.
void FlushCollapsedWarnings();

}  // namespace common
