// Test lever of the collapsed warnings; the product never includes this header.
#pragma once
#include <cstdint>

namespace common::testing {

// The monotonic clock in milliseconds (nullptr restores the system's); forgets every count.
void SetCollapsedWarningsClock(int64_t (*clock)());

}  // namespace common::testing
