// Levers on the connection registry for unit tests and the test build of the plug-in. Product sources never include
// this header, and nothing in the plug-in calls what it declares, so the shipped library does not contain it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "state/Connections.h"

namespace state::test_seams {

// Replaces the monotonic clock (milliseconds) and the wall clock (seconds since 1970); nullptr restores the
// system's.
using ClockFn = int64_t (*)();
void SetConnectionsClocks(ClockFn monotonic_ms, ClockFn unix_seconds);
// How long an HTTP connection without socket may stay idle before the sweep deletes it (0 restores 300 s).
void SetConnectionIdleLimit(int64_t idle_limit_ms);
// The grace a silent poller gets after its wait (0 restores kSilentPollerGraceSeconds).
void SetSilentPollerGrace(int64_t grace_ms);
// How long a connection that never asked for a user may stay quiet (0 restores kUnusedConnectionSeconds).
void SetUnusedConnectionLimit(int64_t limit_ms);
// The rules of the run under way, each changed alone, as a start would give them (0 keeps the default).
void SetHttpQueueLimit(size_t limit);
void SetHttpQueueByteLimits(size_t per_connection, size_t all_connections);
void SetConnectionLimits(const ConnectionLimits& limits);
// Removes every connection without notifications or commands (tests start from an empty registry).
void ClearConnections();
// The text of the connection's index-th kept action (oldest first), or null.
SharedAction KeptAction(const ConnRef& conn, size_t index);

}  // namespace state::test_seams
