// The client connections registry. Records live in shared slots (ConnRef); the registry keeps them in the order
// added (keyed by a rising sequence number) and indexes them by id, by socket, by user name, by "has a user" and
// by "in chat", each index ordered by sequence so that the first match of a search is the first in the list.
// A removed slot is marked, so references held elsewhere answer "none" from then on.
//
// Command 1002 (take a virtual user out of the chat) runs on the host thread and may wait for it; it is never
// issued while this registry's lock is held: what must be disconnected is read under the lock, the lock is
// released, the command is issued, and the lock is taken again to finish.
#include "state/Connections.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "common/Text_utils.h"
#include "host/Cf_functions.h"
#include "platform/Clock.h"
#include "platform/Main_thread.h"
#include "platform/Random.h"
#include "state/Action_outlet.h"
#include "state/Auth_queue.h"
#include "state/Http_messages_queue.h"
#include "state/Online_users.h"
#include "state/Recipients_epoch.h"
#include "state/Registry_log.h"
#include "state/User_channel.h"

namespace state {

// Every field is guarded by the connections lock.
struct ConnectionSlot {
  LogicalConnection record;    // record.user_name is filled only in copies
  std::u16string user_key;     // the name of record.user when it was set: the key of the user-name index
  int64_t last_action_ms = 0;  // monotonic clock
  uint64_t sequence = 0;
  bool removed = false;
  bool deleting = false;  // a DeleteConnection is under way; a second one does nothing
};

namespace {

constexpr int64_t kIdleLimitMs = 300 * 1000;
std::atomic<int64_t> g_idle_limit_ms{kIdleLimitMs};

using Ordered = std::map<uint64_t, ConnRef>;

struct Registry {
  std::recursive_mutex lock;
  Ordered list;
  std::unordered_map<std::u16string, ConnRef> by_id;
  std::unordered_map<uint32_t, Ordered> by_socket;
  std::unordered_map<std::u16string, Ordered> by_user;  // connections whose user is not none, by user_key
  Ordered with_user;
  Ordered in_chat;  // state 9
  // Each channel's recipients as GetConnectionsSocketsByChannel worked them out, with the recipients epoch they
  // were worked out at; an entry is used only while the epoch has not moved.
  std::unordered_map<std::u16string, std::pair<uint64_t, LogicalConnectionsRef>> recipients;
  uint64_t next_sequence = 1;
  bool started = false;
};

Registry& Conns() {
  static Registry* registry = new Registry;  // never destroyed: other threads may still ask while unloading
  return *registry;
}

// How deep the calling thread is inside this registry's lock.
thread_local int t_lock_depth = 0;

class Locked {
 public:
  Locked() : guard_(Conns().lock) { ++t_lock_depth; }
  ~Locked() { --t_lock_depth; }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  std::lock_guard<std::recursive_mutex> guard_;
};

std::atomic<ClockFn> g_monotonic_ms{nullptr};
std::atomic<ClockFn> g_unix_seconds{nullptr};
std::atomic<ConnectionsObserver*> g_window_observer{nullptr};
std::atomic<ConnectionsObserver*> g_main_observer{nullptr};

int64_t NowMs() {
  const ClockFn clock = g_monotonic_ms;
  return clock ? clock() : platform::MonotonicMilliseconds();
}

uint32_t NowSeconds() {
  const ClockFn clock = g_unix_seconds;
  return static_cast<uint32_t>(clock ? clock() : platform::NowUnixSeconds());
}

bool Live(const ConnRef& conn) {
  return conn && !conn->removed;
}

// ---- Indexes (lock held) -----------------------------------------------------------------------------------------

template <class Key>
void EraseFromBucket(std::unordered_map<Key, Ordered>& index, const Key& key, uint64_t sequence) {
  const auto bucket = index.find(key);
  if (bucket == index.end()) return;
  bucket->second.erase(sequence);
  if (bucket->second.empty()) index.erase(bucket);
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
  registry.list.erase(sequence);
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

// ---- Window notifications: posted under the lock, so they arrive in the order of the changes ------------------

void PostChange(ConnectionChange change, const ConnectionSlot& slot) {
  if (!g_window_observer.load()) return;
  platform::Post([change, record = CopyLocked(slot)] {
    if (ConnectionsObserver* observer = g_window_observer.load()) observer->ConnectionsChanged(change, record);
  });
}

void PostCount(size_t count) {
  if (!g_main_observer.load()) return;
  platform::Post([count] {
    if (ConnectionsObserver* observer = g_main_observer.load()) observer->ConnectionsCountChanged(count);
  });
}

// ---- Command 1002 --------------------------------------------------------------------------------------------------

void IssueDisconnect(const std::u16string& name) {
  if (t_lock_depth > 0 && platform::MainThreadRunning() && !platform::IsMainThread()) {
    // Reached with the registry lock held (a caller that should not): waiting for the main thread could
    // deadlock, so the command is queued for it instead.
    platform::Post([name] {
      try {
        host::DisconnectVirtualUser(name);
      } catch (...) {
        LogConnectionsFailure(u"disconnect user");
      }
    });
    return;
  }
  host::DisconnectVirtualUser(name);
}

bool ExpiredLocked(const ConnectionSlot& slot, int64_t now_ms) {
  return slot.record.socket == 0 && now_ms - slot.last_action_ms > g_idle_limit_ms.load();
}

// DeleteConnection; with check_expiry only when the connection is still expired at now_ms.
void DeleteConnectionChecked(const ConnRef& conn, bool check_expiry, int64_t now_ms) {
  Registry& registry = Conns();
  try {
    {
      Locked lock;
      if (!Live(conn) || conn->deleting) return;
      if (check_expiry && !ExpiredLocked(*conn, now_ms)) return;
      conn->deleting = true;
    }
    FullyDeleteConnectionUser(conn);
    std::u16string id;
    {
      Locked lock;
      if (!Live(conn)) return;
      PostChange(kConnectionDeleting, *conn);
      id = conn->record.id;
      RemoveLocked(registry, conn);
      PostCount(registry.list.size());
    }
    DropHttpActions(id);
    DeleteAuthRequestsOfConnection(conn);
  } catch (...) {
    LogConnectionsFailure(u"delete connection");
    try {
      Locked lock;
      if (Live(conn)) conn->deleting = false;
    } catch (...) {
    }
  }
}

}  // namespace

// ---- Lifecycle -----------------------------------------------------------------------------------------------------

void StartConnectionsRegistry() {
  Locked lock;
  Conns().started = true;
}

void StopConnectionsRegistry() {
  Registry& registry = Conns();
  struct Held {
    ConnRef conn;
    std::u16string name;
    bool in_chat;
  };
  std::vector<Held> held;
  try {
    {
      Locked lock;
      registry.started = false;
      for (auto& [sequence, conn] : registry.with_user)
        held.push_back({conn, conn->user_key, conn->record.auth_state == kAuthInChat});
    }
    // The online users these connections refer to are about to be emptied; their virtual users leave the chat
    // first, so that a client that connects again after the next start finds its name free.
    for (const Held& h : held) {
      if (!h.in_chat) continue;
      try {
        IssueDisconnect(h.name);
      } catch (...) {
        LogConnectionsFailure(u"disconnect user");
      }
    }
    Locked lock;
    for (const Held& h : held) {
      if (!Live(h.conn) || !h.conn->record.user) continue;
      SetUserLocked(registry, h.conn, nullptr);
      SetConnectionAuthState(h.conn, kAuthUserLeft);
      PostChange(kConnectionUserUnset, *h.conn);
    }
    // A request still waiting for the server can no longer be answered (the authorization queue is emptied too);
    // the client may connect again.
    std::vector<ConnRef> waiting;
    for (auto& [sequence, conn] : registry.list)
      if (conn->record.auth_state == kAuthWaiting) waiting.push_back(conn);
    for (const ConnRef& conn : waiting) SetConnectionAuthState(conn, kAuthUserLeft);
    registry.recipients.clear();
  } catch (...) {
    LogConnectionsFailure(u"unset connection user");
  }
}

bool ConnectionsRegistryStarted() {
  Locked lock;
  return Conns().started;
}

// ---- Creation and identity -------------------------------------------------------------------------------------

std::u16string GenerateConnectionId() {
  return platform::SecureRandomHex128();
}

std::u16string AddConnection(const std::u16string& app_name, const std::u16string& ip, uint32_t socket,
                             bool auto_actions_get, int32_t transport) {
  std::u16string id;
  try {
    Registry& registry = Conns();
    auto conn = std::make_shared<ConnectionSlot>();
    LogicalConnection& record = conn->record;
    record.socket = socket;
    record.app_name = app_name;
    record.ip = ip;
    record.auth_state = kAuthNoUser;
    record.transport = transport;
    record.auto_actions_get = auto_actions_get;
    Locked lock;
    // The check for an unused id and the append are one step under the lock.
    do {
      id = GenerateConnectionId();
    } while (registry.by_id.count(id));
    record.id = id;
    record.connection_time = record.last_action = NowSeconds();
    conn->last_action_ms = NowMs();
    conn->sequence = registry.next_sequence++;
    try {
      registry.list.emplace(conn->sequence, conn);
      registry.by_id.emplace(id, conn);
      registry.by_socket[socket].emplace(conn->sequence, conn);
    } catch (...) {
      RemoveLocked(registry, conn);
      throw;
    }
    PostChange(kConnectionAdded, *conn);
    PostCount(registry.list.size());
  } catch (...) {
    LogConnectionsFailure(u"add new connection");
  }
  return id;
}

bool ConnectionExists(const ConnRef& conn) {
  try {
    Locked lock;
    return Live(conn);
  } catch (...) {
    LogConnectionsFailure(u"check if connection exists");
  }
  return false;
}

bool ConnectionIdExists(const std::u16string& conn_id) {
  return ConnectionExists(SearchConnectionById(conn_id));
}

size_t ConnectionsCount() {
  Locked lock;
  return Conns().list.size();
}

// ---- Searches ------------------------------------------------------------------------------------------------------

ConnRef SearchConnectionById(const std::u16string& conn_id) {
  try {
    Registry& registry = Conns();
    Locked lock;
    const auto found = registry.by_id.find(conn_id);
    if (found != registry.by_id.end()) return found->second;
  } catch (...) {
    LogConnectionsFailure(u"search connection by id");
  }
  return nullptr;
}

ConnRef SearchConnectionBySocket(uint32_t socket) {
  try {
    Registry& registry = Conns();
    Locked lock;
    const auto found = registry.by_socket.find(socket);
    if (found != registry.by_socket.end() && !found->second.empty()) return found->second.begin()->second;
  } catch (...) {
    LogConnectionsFailure(u"search connection socket");
  }
  return nullptr;
}

ConnRef SearchConnectionByUserName(const std::u16string& name) {
  try {
    Registry& registry = Conns();
    Locked lock;
    if (name.empty()) {
      // Connections without a (live) user have the empty name: the first of them in list order.
      for (auto& [sequence, conn] : registry.list)
        if (UserNameLocked(*conn).empty()) return conn;
      return nullptr;
    }
    const auto bucket = registry.by_user.find(name);
    if (bucket == registry.by_user.end()) return nullptr;
    for (auto& [sequence, conn] : bucket->second)
      if (UserNameLocked(*conn) == name) return conn;
  } catch (...) {
    LogConnectionsFailure(u"search connection by user name");
  }
  return nullptr;
}

// ---- Lists ---------------------------------------------------------------------------------------------------------

LogicalConnectionsRef GetConnectionsSocketsByChannel(const std::u16string& channel) {
  LogicalConnectionsRef found;
  try {
    Registry& registry = Conns();
    const uint64_t epoch = RecipientsEpoch();
    Locked lock;
    // Every message to a channel asks for its recipients, which change far more rarely: the list of the last
    // asking serves until a change moves the epoch.
    const auto cached = registry.recipients.find(channel);
    if (cached != registry.recipients.end() && cached->second.first == epoch) return cached->second.second;
    // The memberships keep each channel's members that have a connection apart (this registry tracks the names
    // of its users there), so the walk is over the recipients only. The visit reads this registry's index, whose
    // lock is held here, and takes no lock itself.
    std::vector<std::pair<uint64_t, ConnRef>> matches;
    ForEachTrackedChannelUser(channel, [&](const std::u16string& name) {
      const auto bucket = registry.by_user.find(name);
      if (bucket == registry.by_user.end()) return;
      for (auto& [sequence, conn] : bucket->second) matches.emplace_back(sequence, conn);
    });
    std::sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    found.reserve(matches.size());
    for (auto& match : matches)
      if (OnlineUserExists(match.second->record.user)) found.push_back(std::move(match.second));
    registry.recipients[channel] = {epoch, found};
  } catch (...) {
    LogConnectionsFailure(u"get connections sockets by channel");
  }
  return found;
}

LogicalConnectionsRef GetAllConnectionsReferences(bool only_in_chat) {
  LogicalConnectionsRef found;
  try {
    Registry& registry = Conns();
    Locked lock;
    const Ordered& source = only_in_chat ? registry.in_chat : registry.list;
    found.reserve(source.size());
    for (auto& [sequence, conn] : source) found.push_back(conn);
  } catch (...) {
    LogConnectionsFailure(u"get all connections references");
  }
  return found;
}

LogicalConnections GetAllConnections() {
  LogicalConnections all;
  try {
    Registry& registry = Conns();
    Locked lock;
    all.reserve(registry.list.size());
    for (auto& [sequence, conn] : registry.list) all.push_back(CopyLocked(*conn));
  } catch (...) {
    LogConnectionsFailure(u"get all connections");
  }
  return all;
}

// ---- Field access --------------------------------------------------------------------------------------------------

LogicalConnection GetConnection(const ConnRef& conn) {
  try {
    Locked lock;
    if (Live(conn)) return CopyLocked(*conn);
  } catch (...) {
    LogConnectionsFailure(u"get connection");
  }
  return {};
}

std::u16string GetConnectionId(const ConnRef& conn) {
  try {
    Locked lock;
    if (Live(conn)) return conn->record.id;
  } catch (...) {
    LogConnectionsFailure(u"get connection ID");
  }
  return {};
}

std::u16string GetConnectionIp(const ConnRef& conn) {
  try {
    Locked lock;
    if (Live(conn)) return conn->record.ip;
  } catch (...) {
    LogConnectionsFailure(u"get connection ip");
  }
  return {};
}

OnlineUserRef GetConnectionUser(const ConnRef& conn) {
  try {
    Locked lock;
    if (Live(conn)) return conn->record.user;
  } catch (...) {
    LogConnectionsFailure(u"get connection user");
  }
  return nullptr;
}

std::u16string GetConnectionUserName(const ConnRef& conn) {
  try {
    Locked lock;
    if (Live(conn)) return UserNameLocked(*conn);
  } catch (...) {
    LogConnectionsFailure(u"get connection user name");
  }
  return {};
}

int32_t GetConnectionAuthState(const ConnRef& conn) {
  try {
    Locked lock;
    if (Live(conn)) return conn->record.auth_state;
  } catch (...) {
    LogConnectionsFailure(u"get connection authorization status");
  }
  return kAuthNoUser;
}

bool GetConnectionUserOnlineStatus(const ConnRef& conn) {
  try {
    Locked lock;
    if (Live(conn)) return conn->record.auth_state == kAuthWaiting || conn->record.auth_state == kAuthInChat;
  } catch (...) {
    LogConnectionsFailure(u"get connection user online status");
  }
  return false;
}

void UpdateConnectionLastAction(const ConnRef& conn) {
  try {
    Locked lock;
    if (!Live(conn)) return;
    conn->record.last_action = NowSeconds();
    conn->last_action_ms = NowMs();
    PostChange(kConnectionLastActionUpdated, *conn);
  } catch (...) {
    LogConnectionsFailure(u"update connection last action");
  }
}

void SetConnectionSocket(const ConnRef& conn, uint32_t socket) {
  try {
    Locked lock;
    if (Live(conn)) SetSocketLocked(Conns(), conn, socket);
  } catch (...) {
    LogConnectionsFailure(u"set connection socket");
  }
}

void SetConnectionAutoActionsGet(const ConnRef& conn, bool auto_actions_get) {
  try {
    Locked lock;
    if (Live(conn)) conn->record.auto_actions_get = auto_actions_get;
  } catch (...) {
    LogConnectionsFailure(u"set connection auto actions get");
  }
}

void SetConnectionUser(const ConnRef& conn, const OnlineUserRef& online_user) {
  try {
    Locked lock;
    if (!Live(conn)) return;
    SetUserLocked(Conns(), conn, online_user);
    PostChange(kConnectionUserSet, *conn);
  } catch (...) {
    LogConnectionsFailure(u"set connection user");
  }
}

void SetConnectionAuthState(const ConnRef& conn, int32_t state) {
  try {
    Locked lock;
    if (!Live(conn)) return;
    SetStateLocked(Conns(), conn, state);
    // Sent under the lock, so that a client sees its states in the order they were set.
    DeliverAction(conn, u"user_auth_state", common::IntToText(state), true);
    PostChange(kConnectionAuthStateChanged, *conn);
  } catch (...) {
    LogConnectionsFailure(u"set connection authorization status");
  }
}

void UnsetConnectionUser(const ConnRef& conn) {
  try {
    Locked lock;
    if (!Live(conn) || !OnlineUserExists(conn->record.user)) return;
    SetUserLocked(Conns(), conn, nullptr);
    SetConnectionAuthState(conn, kAuthUserLeft);
    PostChange(kConnectionUserUnset, *conn);
  } catch (...) {
    LogConnectionsFailure(u"unset connection user");
  }
}

// ---- Users and removal ---------------------------------------------------------------------------------------------

void DisconnectUser(const ConnRef& conn) {
  try {
    std::u16string name;
    {
      Locked lock;
      if (!Live(conn) || !OnlineUserExists(conn->record.user)) return;
      name = UserNameLocked(*conn);
    }
    IssueDisconnect(name);
  } catch (...) {
    LogConnectionsFailure(u"disconnect user");
  }
}

void FullyDeleteConnectionUser(const ConnRef& conn) {
  try {
    std::u16string name;
    bool in_chat = false;
    {
      Locked lock;
      if (!Live(conn) || !OnlineUserExists(conn->record.user)) return;
      in_chat = conn->record.auth_state == kAuthInChat;
      if (in_chat) name = UserNameLocked(*conn);
    }
    if (in_chat) IssueDisconnect(name);
    UnsetConnectionUser(conn);
  } catch (...) {
    LogConnectionsFailure(u"fully delete connection user");
  }
}

void DeleteConnection(const ConnRef& conn) {
  DeleteConnectionChecked(conn, false, 0);
}

void DeleteConnectionById(const std::u16string& conn_id) {
  DeleteConnection(SearchConnectionById(conn_id));
}

void DeleteExpiredConnections() {
  try {
    Registry& registry = Conns();
    std::vector<ConnRef> expired;
    int64_t now_ms = 0;
    {
      Locked lock;
      if (!registry.started || registry.list.empty()) return;
      now_ms = NowMs();
      const auto without_socket = registry.by_socket.find(0);
      if (without_socket == registry.by_socket.end()) return;
      for (auto& [sequence, conn] : without_socket->second)
        if (ExpiredLocked(*conn, now_ms)) expired.push_back(conn);
    }
    // Each is checked again when its turn comes: a request may have arrived meanwhile.
    for (const ConnRef& conn : expired) DeleteConnectionChecked(conn, true, now_ms);
  } catch (...) {
    LogConnectionsFailure(u"delete expired connections");
  }
}

// ---- Transport support ---------------------------------------------------------------------------------------------

void ReleaseSocketConnections(uint32_t socket, bool delete_connections) {
  if (socket == 0) return;
  try {
    Registry& registry = Conns();
    std::vector<ConnRef> bound;
    {
      Locked lock;
      const auto bucket = registry.by_socket.find(socket);
      if (bucket == registry.by_socket.end()) return;
      for (auto& [sequence, conn] : bucket->second) bound.push_back(conn);
      if (!delete_connections) {
        for (const ConnRef& conn : bound) {
          SetSocketLocked(registry, conn, 0);
          conn->record.auto_actions_get = false;
        }
        return;
      }
    }
    for (const ConnRef& conn : bound) DeleteConnection(conn);
  } catch (...) {
    LogConnectionsFailure(u"release connections of a closed socket");
  }
}

namespace {

// Called with the registry's lock held.
ActionRoute RouteLocked(const ConnRef& conn, const std::u16string& queued_action) {
  ActionRoute route;
  if (!Live(conn)) return route;
  route.exists = true;
  route.transport = conn->record.transport;
  if (conn->record.socket != 0 && conn->record.auto_actions_get) {
    route.push = true;
    route.socket = conn->record.socket;
    // A parked get_actions is answered by this one action. The HTTP connection gives the socket back too: it
    // was only lent for that request, and a connection that kept it would never be swept when idle.
    if (conn->record.transport == kTransportHttp) {
      conn->record.auto_actions_get = false;
      SetSocketLocked(Conns(), conn, 0);
    }
  } else {
    QueueHttpAction(conn->record.id, queued_action);
  }
  return route;
}

}  // namespace

ActionRoute RouteConnectionAction(const ConnRef& conn, const std::u16string& queued_action) {
  try {
    Locked lock;
    return RouteLocked(conn, queued_action);
  } catch (...) {
    LogConnectionsFailure(u"route action to connection");
  }
  return {};
}

std::vector<ActionRoute> RouteConnectionsAction(const LogicalConnectionsRef& connections,
                                                const std::u16string& queued_action) {
  std::vector<ActionRoute> routes(connections.size());
  try {
    Locked lock;
    for (size_t i = 0; i < connections.size(); ++i) routes[i] = RouteLocked(connections[i], queued_action);
  } catch (...) {
    LogConnectionsFailure(u"route action to connections");
  }
  return routes;
}

std::u16string TakeHttpActionsOrPark(const ConnRef& conn, uint32_t socket) {
  try {
    Locked lock;
    if (!Live(conn)) return {};
    std::u16string queued = TakeHttpActions(conn->record.id);
    if (!queued.empty()) return queued;
    SetSocketLocked(Conns(), conn, socket);
    conn->record.auto_actions_get = true;
  } catch (...) {
    LogConnectionsFailure(u"take actions or park get_actions");
  }
  return {};
}

// ---- Window notifications and tests ------------------------------------------------------------------------------

void SetConnectionsWindowObserver(ConnectionsObserver* observer) {
  g_window_observer = observer;
}

void SetMainWindowObserver(ConnectionsObserver* observer) {
  g_main_observer = observer;
}

void SetConnectionsClocksForTests(ClockFn monotonic_ms, ClockFn unix_seconds) {
  g_monotonic_ms = monotonic_ms;
  g_unix_seconds = unix_seconds;
}

void SetConnectionIdleLimitForTests(int64_t idle_limit_ms) {
  g_idle_limit_ms = idle_limit_ms > 0 ? idle_limit_ms : kIdleLimitMs;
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
  registry.by_id.clear();
  registry.by_socket.clear();
  registry.by_user.clear();
  registry.with_user.clear();
  registry.in_chat.clear();
}

}  // namespace state
