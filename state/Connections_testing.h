// Test seams of the connection registry, for unit tests and the test build of the plug-in only.
#pragma once
#include <cstdint>

namespace state {

// The grace a silent poller gets after its wait (0 restores kSilentPollerGraceSeconds).
void SetSilentPollerGraceForTests(int64_t grace_ms);

}  // namespace state
