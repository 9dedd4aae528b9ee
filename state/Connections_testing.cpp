// The connection registry's test levers (Connections_testing.h). Only tests and the test build of the plug-in call
// them; the registry reads the values they set as plain fields, with no test of its own for them.
#include "state/Connections_testing.h"

#include "state/Connections_slots.h"
#include "state/Memberships.h"
#include "state/Recipients_epoch.h"

namespace state::test_seams {

using namespace conns;

// Each clock falls back on its own, so one can be faked while the other stays the system's.
void SetConnectionsClocks(ClockFn monotonic_ms, ClockFn unix_seconds) {
  Locked lock;
  Conns().monotonic_ms = monotonic_ms ? monotonic_ms : &platform::MonotonicMilliseconds;
  Conns().unix_seconds = unix_seconds ? unix_seconds : &platform::NowUnixSeconds;
}

// Zero or a negative value restores the default, which is held in seconds and so multiplied by
// 1000: 300 becomes 300000 ms.
void SetConnectionIdleLimit(int64_t idle_limit_ms) {
  Locked lock;
  Conns().idle_limit_ms = idle_limit_ms > 0 ? idle_limit_ms : kIdleLimitSeconds * 1000;
}

void SetSilentPollerGrace(int64_t grace_ms) {
  Locked lock;
  Conns().silent_grace_ms = grace_ms > 0 ? grace_ms : kSilentPollerGraceSeconds * 1000;
}

void SetUnusedConnectionLimit(int64_t limit_ms) {
  Locked lock;
  Conns().unused_limit_ms = limit_ms > 0 ? limit_ms : kUnusedConnectionSeconds * 1000;
}

void SetHttpQueueLimit(size_t limit) {
  Locked lock;
  // Changes one rule in a copy and passes the whole set through RulesWithDefaults, so a zero is
  // replaced and the other rules keep their values.
  ConnectionRules rules = Conns().rules;
  rules.queue_limit = limit;
  Conns().rules = RulesWithDefaults(rules);
}

void SetHttpQueueByteLimits(size_t per_connection, size_t all_connections) {
  Locked lock;
  ConnectionRules rules = Conns().rules;
  rules.queue_bytes = per_connection;
  rules.queues_total_bytes = all_connections;
  Conns().rules = RulesWithDefaults(rules);
}

void SetConnectionLimits(const ConnectionLimits& limits) {
  Locked lock;
  ConnectionRules rules = Conns().rules;
  rules.limits = limits;
  Conns().rules = RulesWithDefaults(rules);
}

// Empties the list and every index together under one lock, so none still holds a connection the
// others lack. Clocks, limits, rules and next_sequence survive, so sequence numbers go on rising.
void ClearConnections() {
  ConnsData& registry = Conns();
  Locked lock;
  RecipientsChanged();
  registry.recipients.clear();
  for (auto& [sequence, conn] : registry.list) {
    // A ConnRef held elsewhere outlives the list; this flag makes Live answer false for it.
    conn->removed = true;
    if (conn->record.user) UntrackChannelUser(conn->user_key);
  }
  registry.list.clear();
  ClearAddressCountsLocked();
  registry.by_id.clear();
  registry.by_socket.clear();
  registry.by_user.clear();
  registry.with_user.clear();
  registry.in_chat.clear();
  registry.timed_polls.clear();
  // Must follow timed_polls, since loops read the flag without the lock.
  registry.any_timed_polls = false;
}

// The returned pointer shares ownership, so the text stays valid after the lock is released.
SharedAction KeptAction(const ConnRef& conn, size_t index) {
  Locked lock;
  return Live(conn) ? conn->mailbox.KeptAt(index) : nullptr;
}

}  // namespace state::test_seams
