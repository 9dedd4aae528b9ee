// How much slower than a quiet machine a test program runs in its lane, and time bounds scaled by that. Upper
// bounds that tell a working program from a blocked one grow with it; lower bounds (proofs that something
// waited) never do.
#pragma once
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <mutex>
#include <thread>

namespace test_timing {

// The lane's own slowness: MURMUREL_TIMING_FACTOR (3 for 32-bit Linux code under qemu, 5 for the i686 DLL under
// Wine and qemu), 1 when unset or unreadable, never below 1.
inline double LaneFactor() {
  const char* text = std::getenv("MURMUREL_TIMING_FACTOR");
  if (!text || !*text) return 1;
  char* end = nullptr;
  const double factor = std::strtod(text, &end);
  if (end == text || !std::isfinite(factor)) return 1;
  return std::max(1.0, factor);
}

// How busy the machine is: the load average over one minute per processor, between 1 and 4. Under Wine the
// Linux file is still reached, through drive Z: (a bare "/proc/loadavg" names the root of the current drive,
// which is another one once a test has changed the working folder); where it cannot be read (real Windows) the
// machine counts as not busy.
inline double ReadBusyFactor() {
  for (const char* path : {"/proc/loadavg", "Z:/proc/loadavg"}) {
    std::ifstream file(path);
    if (!file) continue;
    file.imbue(std::locale::classic());
    double load = 0;
    if (!(file >> load) || !std::isfinite(load)) continue;
    const double processors = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(load / processors, 1.0, 4.0);
  }
  return 1;
}

// The busy part, read at most once a second: bounds are computed in tight loops (a byte read at a time), and the
// kernel renews the load average only every few seconds.
inline double BusyFactor() {
  static std::mutex mutex;
  static std::chrono::steady_clock::time_point read_at;
  static double busy = 0;
  std::lock_guard lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  if (busy == 0 || now - read_at >= std::chrono::seconds(1)) {
    busy = ReadBusyFactor();
    read_at = now;
  }
  return busy;
}

// The factor every upper time bound of a test is multiplied by; it follows the load as a run goes on.
inline double TimingFactor() {
  return LaneFactor() * BusyFactor();
}

// A bound of ms milliseconds on a quiet native machine, as it must be here.
inline int64_t ScaledMs(int64_t ms) {
  return static_cast<int64_t>(std::ceil(static_cast<double>(ms) * TimingFactor()));
}

}  // namespace test_timing
