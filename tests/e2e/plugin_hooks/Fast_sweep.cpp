// Linked only into murmurel_fastsweep, the test build of the plug-in for the end-to-end sweep and window tests: the
// same sources and exports as the product, with cron_timer ticking every second and HTTP connections counted idle after
// three seconds instead of five minutes each, and the listeners' time limits in seconds instead of minutes (an
// unfinished request or a silent raw TCP socket 3 s, an idle socket 6 s). The shipped library contains none of this.
#include "net/Connection_limits.h"
#include "state/Connections.h"
#include "ui/Main_form.h"

namespace {

struct FastSweep {
  FastSweep() {
    ui::SetCronIntervalForTests(1000);
    state::SetConnectionIdleLimitForTests(3000);
    net::SetTimeLimitsForTests({3000, 6000, 3000});
  }
};

const FastSweep g_fast_sweep;

}  // namespace
