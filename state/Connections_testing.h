// Test seams of the connection registry, for unit tests and the test build of the plug-in only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "state/Connections.h"

namespace state {

// The grace a silent poller gets after its wait (0 restores kSilentPollerGraceSeconds).
void SetSilentPollerGraceForTests(int64_t grace_ms);
// How long a connection that never asked for a user may stay quiet (0 restores kUnusedConnectionSeconds).
void SetUnusedConnectionLimitForTests(int64_t limit_ms);
// The text of the connection's index-th kept action (oldest first), or null.
SharedAction KeptActionForTests(const ConnRef& conn, size_t index);

}  // namespace state
