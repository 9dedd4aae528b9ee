// Linked only into murmurel_fastsweep, the test build of the plug-in for the end-to-end sweep and window tests: the
// same sources and exports as the product, with cron_timer ticking every second and HTTP connections counted idle after
// three seconds instead of five minutes each. The shipped library contains none of this.
#include "state/Connections.h"
#include "ui/Main_form.h"

namespace {

struct FastSweep {
  FastSweep() {
    ui::SetCronIntervalForTests(1000);
    state::SetConnectionIdleLimitForTests(3000);
  }
};

const FastSweep g_fast_sweep;

}  // namespace
