// Test lever of the automatic check's schedule; the product never includes this header.
#pragma once
#include <cstdint>

namespace update::testing {

// Sets the minutes left before the next automatic check.
void SetUpdateCountdown(int32_t minutes);

}  // namespace update::testing
