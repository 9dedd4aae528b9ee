// When the automatic version check runs: a countdown in minutes that the main window's maintenance timer steps down
// every five minutes while AutoVersionCheck is on, and the version label's hint after a failed check, which tells
// the operator when the next automatic check is due. The countdown is process-wide: 1440 when the library is
// loaded, not reset by a stop and start of the plug-in. Main thread.
#pragma once
#include <cstdint>
#include <string>

namespace update {

inline constexpr int32_t kUpdateCountdownStart = 1440;  // minutes between automatic update checks
inline constexpr int32_t kUpdateCountdownStep = 5;      // minutes taken off at each tick

// One tick: takes a step off the countdown; true when it reached 0, in which case it starts again at 1440 and the
// automatic check is due.
bool CountDownToAutomaticCheck();
int32_t UpdateCountdown();

// Whether a timer counts down now (the main window, created with AutoVersionCheck on, sets it; its end clears it).
void SetAutomaticCheckScheduled(bool scheduled);

// The version label's hint after a failed check: with an automatic check scheduled, when it is due; else only that
// a click checks again.
std::u16string FailedCheckHint();

}  // namespace update
