// The connection registry's insides, shared by its files (Connections.cpp: lifecycle, creation, searches, lists,
// fields; Connection_index.cpp: slots, lock and indexes; Connection_routing.cpp: routing and long-poll parking;
// Connection_removal.cpp: disconnecting, deleting, the idle sweep, released sockets; Connection_notices.cpp: the
// windows' notifications). Nothing outside those files includes it.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/Clock.h"
#include "state/Connections.h"
#include "state/Registry.h"

namespace state {

// Every field is guarded by the connections lock.
struct ConnectionSlot {
  LogicalConnection record;    // record.user_name is filled only in copies
  Mailbox mailbox;             // record.socket and record.auto_actions_get say where pushes go
  ParkedPoll poll;             // the parked get_actions, while record.auto_actions_get is set for HTTP
  std::u16string user_key;     // the name of record.user when it was set: the key of the user-name index
  int64_t last_action_ms = 0;  // monotonic clock
  int64_t poll_wait_ms = 0;    // the wait of the latest get_actions over HTTP when above 0; else 0
  bool ever_had_user = false;  // a user was set at some time (user_connect, user_reg)
  bool resumable = false;      // a raw TCP or WebSocket connection that a get_actions with resume made so
  uint64_t sequence = 0;
  bool removed = false;
  bool deleting = false;  // a DeleteConnection is under way; a second one does nothing
};

namespace conns {

using ClockFn = int64_t (*)();
// An HTTP connection without socket idle for longer is deleted by the sweep.
inline constexpr int64_t kIdleLimitSeconds = 300;

using Ordered = std::map<uint64_t, ConnRef>;

// A run of refusals: warned of when it begins, and its count when it ends.
struct RefusalRun {
  bool refusing = false;
  uint64_t refused = 0;
};

// The registry's data; the skeleton's lock guards all of it.
struct ConnsData {
  Ordered list;
  std::unordered_map<std::u16string, ConnRef> by_id;
  std::unordered_map<uint32_t, Ordered> by_socket;
  std::unordered_map<std::u16string, Ordered> by_user;  // connections whose user is not none, by user_key
  Ordered with_user;
  Ordered in_chat;  // state 9
  // Each channel's recipients as ChannelRecipients worked them out, with the recipients epoch they
  // were worked out at; an entry is used only while the epoch has not moved.
  std::unordered_map<std::u16string, std::pair<uint64_t, SharedRecipients>> recipients;
  // Parked get_actions with a time limit; any_timed_polls follows whether there is one, so that a loop asking
  // before each wait need not take the lock when there is none.
  Ordered timed_polls;
  std::atomic<bool> any_timed_polls{false};
  // Live connections per address (Connection_admission.cpp), following the list.
  std::unordered_map<std::u16string, uint32_t> address_counts;
  // The runs of refusals under way, per kind of limit (Connection_admission.cpp).
  RefusalRun address_refusals;
  RefusalRun total_refusals;
  uint64_t next_sequence = 1;
  bool started = false;
  // The rules of the run of serving under way (the defaults while stopped).
  ConnectionRules rules;
  // The clocks and the limits of the sweeps: the system's and the stated ones. Tests that run a registry through
  // time set them through state/Connections_testing.h; the product reads them as plain values.
  ClockFn monotonic_ms = &platform::MonotonicMilliseconds;
  ClockFn unix_seconds = &platform::NowUnixSeconds;
  int64_t idle_limit_ms = kIdleLimitSeconds * 1000;
  int64_t silent_grace_ms = kSilentPollerGraceSeconds * 1000;
  int64_t unused_limit_ms = kUnusedConnectionSeconds * 1000;
};

// The registry on the skeleton that the other registries share: one lock (recursive: setting a state routes an
// action under it) and one failure path, named by the words of what could not be done.
// The rules with every zero replaced by its default (a queue limit of 0 becomes 1).
ConnectionRules RulesWithDefaults(ConnectionRules rules);

using ConnsRegistry = state::Registry<ConnsData, ConnectionsFailures, RankedRecursiveMutex>;
ConnsRegistry& TheRegistry();
inline ConnsData& Conns() {
  return TheRegistry().data();
}
// op(data) under the lock; whatever escapes it is logged once as "Can't " + words, and the neutral value answered.
template <class Op>
auto Run(const char16_t* words, Op&& op) noexcept {
  return TheRegistry().Run(words, std::forward<Op>(op));
}
// op() with Run's failure path but without the lock, for an operation that takes it (Locked) in steps.
template <class Op>
auto Guard(const char16_t* words, Op&& op) noexcept {
  return TheRegistry().Guard(words, std::forward<Op>(op));
}

class Locked {
 public:
  Locked() : guard_(TheRegistry().Lock()) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  std::unique_lock<RankedRecursiveMutex> guard_;
};

// The registry's clocks (lock held).
inline int64_t NowMs() {
  return Conns().monotonic_ms();
}
inline uint32_t NowSeconds() {
  return static_cast<uint32_t>(Conns().unix_seconds());
}
inline bool Live(const ConnRef& conn) {
  return conn && !conn->removed;
}

// ---- Indexes (lock held) -------------------------------------------------------------------------------------------
void SetSocketLocked(ConnsData& registry, const ConnRef& conn, uint32_t socket);
// The user-name index and the memberships' tracked names follow the connection's user.
void SetUserLocked(ConnsData& registry, const ConnRef& conn, const OnlineUserRef& online_user);
void SetStateLocked(ConnsData& registry, const ConnRef& conn, int32_t state);
void RemoveLocked(ConnsData& registry, const ConnRef& conn);
// An HTTP connection's parked get_actions ends: the socket lent for it is given back.
void UnparkLocked(ConnsData& registry, const ConnRef& conn);
// The count of live connections per address (Connection_admission.cpp) follows the list.
void CountAddressLocked(const std::u16string& ip, int delta);
void ClearAddressCountsLocked();
LogicalConnection CopyLocked(const ConnectionSlot& slot);
// The name of the connection's user as the registry answers it: empty unless the user is live.
std::u16string UserNameLocked(const ConnectionSlot& slot);

// ---- Window notifications: posted under the lock, so they arrive in the order of the changes ------------------
void PostChange(ConnectionChange change, const ConnectionSlot& slot);
void PostCount(size_t count);

// ---- Command 1002, through the outlet the core installs ----------------------------------------------------------
void IssueDisconnect(const std::u16string& name);

}  // namespace conns
}  // namespace state
