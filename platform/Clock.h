// Wall-clock and monotonic time, and the local calendar time used in log lines and file names.
#pragma once
#include <cstdint>

namespace platform {

struct LocalTime {
  int year, month, day, hour, minute, second;
};

int64_t NowUnixSeconds();         // wall clock, seconds since 1970-01-01 UTC
int64_t MonotonicMilliseconds();  // never goes back, unaffected by clock changes
// The processor time the calling thread has used (user and system), in microseconds. On Windows it advances in
// the system's clock ticks (about 15.6 ms), so it only tells long spans apart.
int64_t ThreadCpuMicroseconds();
LocalTime NowLocal();

}  // namespace platform
