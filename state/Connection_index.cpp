// The connection registry's slots, its lock and its indexes: records in shared slots (ConnRef), kept in the order
// added (keyed by a rising sequence number) and indexed by id, by socket, by user name, by "has a user" and by
// "in chat", each index ordered by sequence so that the first match of a search is the first in the list. A
// removed slot is marked, so references held elsewhere answer "none" from then on.
#include "platform/Clock.h"
#include "state/Connections_slots.h"
#include "state/Memberships.h"
#include "state/Online_users.h"
#include "state/Recipients_epoch.h"

namespace state {
namespace {

std::atomic<ClockFn> g_monotonic_ms{nullptr};
std::atomic<ClockFn> g_unix_seconds{nullptr};

template <class Key>
void EraseFromBucket(std::unordered_map<Key, conns::Ordered>& index, const Key& key, uint64_t sequence) {
  const auto bucket = index.find(key);
  if (bucket == index.end()) return;
  bucket->second.erase(sequence);
  if (bucket->second.empty()) index.erase(bucket);
}

}  // namespace

namespace conns {

Registry& Conns() {
  static Registry registry;  // lives for the library's load; the stop has joined the threads that ask
  return registry;
}

thread_local int t_lock_depth = 0;

int64_t NowMs() {
  const ClockFn clock = g_monotonic_ms;
  return clock ? clock() : platform::MonotonicMilliseconds();
}

uint32_t NowSeconds() {
  const ClockFn clock = g_unix_seconds;
  return static_cast<uint32_t>(clock ? clock() : platform::NowUnixSeconds());
}

void SetSocketLocked(Registry& registry, const ConnRef& conn, uint32_t socket) {
  if (conn->record.socket == socket) return;
  registry.by_socket[socket].emplace(conn->sequence, conn);
  EraseFromBucket(registry.by_socket, conn->record.socket, conn->sequence);
  conn->record.socket = socket;
}

// The user-name index and the memberships' tracked names follow the connection's user.
void SetUserLocked(Registry& registry, const ConnRef& conn, const OnlineUserRef& online_user) {
  RecipientsChanged();
  if (online_user) {
    conn->ever_had_user = true;
    std::u16string key = GetOnlineUserName(online_user);
    registry.by_user[key].emplace(conn->sequence, conn);
    registry.with_user.emplace(conn->sequence, conn);
    TrackChannelUser(key);
    if (conn->record.user) {
      UntrackChannelUser(conn->user_key);
      if (key != conn->user_key) EraseFromBucket(registry.by_user, conn->user_key, conn->sequence);
    }
    conn->user_key = std::move(key);
  } else if (conn->record.user) {
    EraseFromBucket(registry.by_user, conn->user_key, conn->sequence);
    registry.with_user.erase(conn->sequence);
    UntrackChannelUser(conn->user_key);
    conn->user_key.clear();
  }
  conn->record.user = online_user;
}

void SetStateLocked(Registry& registry, const ConnRef& conn, int32_t state) {
  if (state == kAuthInChat)
    registry.in_chat.emplace(conn->sequence, conn);
  else
    registry.in_chat.erase(conn->sequence);
  conn->record.auth_state = state;
}

void RemoveLocked(Registry& registry, const ConnRef& conn) {
  RecipientsChanged();
  conn->removed = true;
  const uint64_t sequence = conn->sequence;
  EraseFromBucket(registry.by_socket, conn->record.socket, sequence);
  if (conn->record.user) {
    EraseFromBucket(registry.by_user, conn->user_key, sequence);
    UntrackChannelUser(conn->user_key);
  }
  registry.with_user.erase(sequence);
  registry.in_chat.erase(sequence);
  const auto by_id = registry.by_id.find(conn->record.id);
  if (by_id != registry.by_id.end() && by_id->second == conn) registry.by_id.erase(by_id);
  if (registry.list.erase(sequence) != 0) CountAddressLocked(conn->record.ip, -1);
  registry.timed_polls.erase(sequence);
  registry.any_timed_polls = !registry.timed_polls.empty();
  conn->mailbox.Clear();
  conn->poll = ParkedPoll{};
}

void UnparkLocked(Registry& registry, const ConnRef& conn) {
  conn->record.auto_actions_get = false;
  if (conn->poll.deadline_ms != 0) {
    registry.timed_polls.erase(conn->sequence);
    registry.any_timed_polls = !registry.timed_polls.empty();
  }
  conn->poll = ParkedPoll{};
  SetSocketLocked(registry, conn, 0);
}

LogicalConnection CopyLocked(const ConnectionSlot& slot) {
  LogicalConnection copy = slot.record;
  copy.user_name = GetOnlineUserName(slot.record.user);
  return copy;
}

// The name of the connection's user as the registry answers it: empty unless the user is live.
std::u16string UserNameLocked(const ConnectionSlot& slot) {
  return GetOnlineUserName(slot.record.user);
}

}  // namespace conns

using namespace conns;

void SetConnectionsClocksForTests(ClockFn monotonic_ms, ClockFn unix_seconds) {
  g_monotonic_ms = monotonic_ms;
  g_unix_seconds = unix_seconds;
}

void ClearConnectionsForTests() {
  Registry& registry = Conns();
  Locked lock;
  RecipientsChanged();
  registry.recipients.clear();
  for (auto& [sequence, conn] : registry.list) {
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
  registry.any_timed_polls = false;
}

}  // namespace state
