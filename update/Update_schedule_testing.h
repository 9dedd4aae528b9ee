// Test seam of the automatic check's schedule.
#pragma once
#include <cstdint>

namespace update {

void SetUpdateCountdownForTests(int32_t minutes);

}  // namespace update
