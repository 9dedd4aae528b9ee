// Linked only into murmurel_fastsweep, the test build of the plug-in for the end-to-end sweep and window tests: the
// same sources and exports as the product, with cron_timer ticking every second and HTTP connections counted idle after
// three seconds instead of five minutes each, a long-polling client that went silent deleted 2 s after its wait
// instead of 30 s, and the listeners' time limits in seconds instead of minutes (an
// unfinished request or a silent raw TCP socket 3 s, an idle socket 6 s, a silent WebSocket client pinged after 2 s and
// closed 3 s after an unanswered ping). Each limit is multiplied by the test's
// timing factor (MURMUREL_TIMING_FACTOR, which the test fixture hands the devhost), so that on a slow or busy lane a
// normal client is not cut off while the test still knows when the limits fire. The shipped library contains none of
// this.
#include <cstdint>
#include <cstdlib>

#include "net/Listener_testing.h"
#include "state/Connections.h"
#include "state/Connections_testing.h"
#include "ui/Main_form.h"
#include "ui/Main_form_testing.h"

namespace {

double TimingFactor() {
  const char* text = std::getenv("MURMUREL_TIMING_FACTOR");
  const double factor = text ? std::atof(text) : 1.0;
  return factor >= 1.0 ? factor : 1.0;
}

struct FastSweep {
  FastSweep() {
    const double factor = TimingFactor();
    const auto scaled = [factor](int64_t milliseconds) { return static_cast<int64_t>(milliseconds * factor); };
    ui::testing::SetCronInterval(1000);
    state::test_seams::SetConnectionIdleLimit(scaled(3000));
    state::test_seams::SetSilentPollerGrace(scaled(2000));
    net::testing::SetListenerTimeLimits({scaled(3000), scaled(6000), scaled(3000), scaled(2000), scaled(3000)});
  }
};

const FastSweep g_fast_sweep;

}  // namespace
