// Test lever of the main window; the product never includes this header.
#pragma once
#include <cstdint>

namespace ui::testing {

// cron_timer's interval for forms created from now on (0 restores five minutes).
void SetCronInterval(uint32_t interval_ms);

}  // namespace ui::testing
