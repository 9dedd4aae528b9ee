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

#include "state/Connections.h"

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

using Ordered = std::map<uint64_t, ConnRef>;

struct Registry {
  std::recursive_mutex lock;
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
  uint64_t next_sequence = 1;
  bool started = false;
};

Registry& Conns();

// How deep the calling thread is inside the registry's lock.
extern thread_local int t_lock_depth;

class Locked {
 public:
  Locked() : guard_(Conns().lock) { ++t_lock_depth; }
  ~Locked() { --t_lock_depth; }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  std::lock_guard<std::recursive_mutex> guard_;
};

int64_t NowMs();
uint32_t NowSeconds();
inline bool Live(const ConnRef& conn) {
  return conn && !conn->removed;
}

// ---- Indexes (lock held) -------------------------------------------------------------------------------------------
void SetSocketLocked(Registry& registry, const ConnRef& conn, uint32_t socket);
// The user-name index and the memberships' tracked names follow the connection's user.
void SetUserLocked(Registry& registry, const ConnRef& conn, const OnlineUserRef& online_user);
void SetStateLocked(Registry& registry, const ConnRef& conn, int32_t state);
void RemoveLocked(Registry& registry, const ConnRef& conn);
// An HTTP connection's parked get_actions ends: the socket lent for it is given back.
void UnparkLocked(Registry& registry, const ConnRef& conn);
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
