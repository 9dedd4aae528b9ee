// Test lever of the connections window; the product never includes this header.
#pragma once
#include <cstdint>

namespace ui::testing {

// The wall clock (seconds since 1970) that the ages are counted against; nullptr restores the system's.
void SetConnectionsListClock(int64_t (*unix_seconds)());

}  // namespace ui::testing
