// The client connections registry: lifecycle, creation, searches, lists (with the channels' recipient cache) and
// field access. Its other concerns have files of their own (see Connections_slots.h).
#include "state/Connections.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/Text_utils.h"
#include "platform/Random.h"
#include "state/Action_outlet.h"
#include "state/Connections_slots.h"
#include "state/Memberships.h"
#include "state/Online_users.h"
#include "state/Recipients_epoch.h"
#include "state/Registry_log.h"

namespace state {

using namespace conns;

// ---- Lifecycle -----------------------------------------------------------------------------------------------------

namespace conns {

ConnectionRules RulesWithDefaults(ConnectionRules rules) {
  const ConnectionRules defaults;
  if (rules.limits.total == 0) rules.limits.total = defaults.limits.total;
  if (rules.limits.per_address == 0) rules.limits.per_address = defaults.limits.per_address;
  if (rules.queue_limit == 0) rules.queue_limit = 1;
  if (rules.queue_bytes == 0) rules.queue_bytes = defaults.queue_bytes;
  if (rules.queues_total_bytes == 0) rules.queues_total_bytes = defaults.queues_total_bytes;
  return rules;
}

}  // namespace conns

void StartConnectionsRegistry(const ConnectionRules& rules) {
  const ConnectionRules applied = RulesWithDefaults(rules);
  Run(u"start", [&](ConnsData& registry) {
    registry.rules = applied;
    registry.started = true;
  });
}

void StopConnectionsRegistry() {
  struct Held {
    ConnRef conn;
    std::u16string name;
    bool in_chat;
  };
  const std::vector<Held> held = Run(u"unset connection user", [](ConnsData& registry) {
    std::vector<Held> found;
    registry.started = false;
    registry.rules = {};
    // The kept actions are dropped first, so that the one the stop itself sends (the user left the chat,
    // state 6) is what each HTTP client's next get_actions after a start answers.
    for (auto& [sequence, conn] : registry.list) conn->mailbox.Clear();
    for (auto& [sequence, conn] : registry.with_user)
      found.push_back({conn, conn->user_key, conn->record.auth_state == kAuthInChat});
    return found;
  });
  // The online users these connections refer to are about to be emptied; their virtual users leave the chat
  // first, so that a client that connects again after the next start finds its name free.
  for (const Held& h : held)
    if (h.in_chat) Guard(u"disconnect user", [&] { IssueDisconnect(h.name); });
  Run(u"unset connection user", [&](ConnsData& registry) {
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
  });
}

bool ConnectionsRegistryStarted() {
  return Run(u"check if started", [](ConnsData& registry) { return registry.started; });
}

// ---- Creation and identity -------------------------------------------------------------------------------------

std::u16string GenerateConnectionId() {
  return platform::SecureRandomHex128();
}

std::u16string AddConnection(const std::u16string& app_name, const std::u16string& ip, uint32_t socket,
                             bool auto_actions_get, int32_t transport) {
  std::u16string id;  // answered even when a window's notice failed after the connection was added
  Guard(u"add new connection", [&] {
    auto conn = std::make_shared<ConnectionSlot>();
    LogicalConnection& record = conn->record;
    record.socket = socket;
    record.app_name = app_name;
    record.ip = ip;
    record.auth_state = kAuthNoUser;
    record.transport = transport;
    record.auto_actions_get = auto_actions_get;
    ConnsData& registry = Conns();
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
      CountAddressLocked(ip, +1);
      registry.by_id.emplace(id, conn);
      registry.by_socket[socket].emplace(conn->sequence, conn);
    } catch (...) {
      // A half-made entry is taken out of every index before the failure goes on to the registry's log.
      RemoveLocked(registry, conn);
      throw;
    }
    PostChange(kConnectionAdded, *conn);
    PostCount(registry.list.size());
  });
  return id;
}

bool ConnectionExists(const ConnRef& conn) {
  return Run(u"check if connection exists", [&](ConnsData&) { return Live(conn); });
}

bool ConnectionIdExists(const std::u16string& conn_id) {
  return ConnectionExists(SearchConnectionById(conn_id));
}

AdmittedRequest AdmitRequest(const std::u16string& conn_id) {
  return Run(u"admit request", [&](ConnsData& registry) -> AdmittedRequest {
    const auto found = registry.by_id.find(conn_id);
    if (found == registry.by_id.end() || !Live(found->second)) return {};
    const ConnRef& conn = found->second;
    conn->record.last_action = NowSeconds();
    conn->last_action_ms = NowMs();
    // A window that misses this change still shows the connection; the request goes on.
    Guard(u"update connection last action", [&] { PostChange(kConnectionLastActionUpdated, *conn); });
    return {conn, conn->record.auth_state};
  });
}

size_t ConnectionsCount() {
  return Run(u"count connections", [](ConnsData& registry) { return registry.list.size(); });
}

// ---- Searches ------------------------------------------------------------------------------------------------------

ConnRef SearchConnectionById(const std::u16string& conn_id) {
  return Run(u"search connection by id", [&](ConnsData& registry) -> ConnRef {
    const auto found = registry.by_id.find(conn_id);
    return found != registry.by_id.end() ? found->second : nullptr;
  });
}

ConnRef SearchConnectionBySocket(uint32_t socket) {
  return Run(u"search connection socket", [&](ConnsData& registry) -> ConnRef {
    const auto found = registry.by_socket.find(socket);
    if (found != registry.by_socket.end() && !found->second.empty()) return found->second.begin()->second;
    return nullptr;
  });
}

ConnRef SearchConnectionByUserName(const std::u16string& name) {
  return Run(u"search connection by user name", [&](ConnsData& registry) -> ConnRef {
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
    return nullptr;
  });
}

// ---- Lists ---------------------------------------------------------------------------------------------------------

SharedRecipients ChannelRecipients(const std::u16string& channel) {
  static const SharedRecipients kNone = std::make_shared<const LogicalConnectionsRef>();
  const uint64_t epoch = RecipientsEpoch();
  SharedRecipients found = Run(u"get connections sockets by channel", [&](ConnsData& registry) -> SharedRecipients {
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
    auto list = std::make_shared<LogicalConnectionsRef>();
    list->reserve(matches.size());
    for (auto& match : matches)
      if (OnlineUserExists(match.second->record.user)) list->push_back(std::move(match.second));
    registry.recipients[channel] = {epoch, list};
    return list;
  });
  return found ? found : kNone;
}

LogicalConnectionsRef GetAllConnectionsReferences(bool only_in_chat) {
  return Run(u"get all connections references", [&](ConnsData& registry) {
    const Ordered& source = only_in_chat ? registry.in_chat : registry.list;
    LogicalConnectionsRef found;
    found.reserve(source.size());
    for (auto& [sequence, conn] : source) found.push_back(conn);
    return found;
  });
}

LogicalConnections GetAllConnections() {
  return Run(u"get all connections", [](ConnsData& registry) {
    LogicalConnections all;
    all.reserve(registry.list.size());
    for (auto& [sequence, conn] : registry.list) all.push_back(CopyLocked(*conn));
    return all;
  });
}

// ---- Field access --------------------------------------------------------------------------------------------------
// Each reads or changes one live connection under the lock; a connection gone answers the neutral value.

namespace {

template <class Result, class Op>
Result OfLive(const char16_t* words, const ConnRef& conn, Result none, Op&& op) {
  const auto read = [&](ConnsData& registry) -> std::optional<Result> {
    if (!Live(conn)) return none;
    return op(registry, *conn);
  };
  return Run(words, read).value_or(none);
}

template <class Op>
void ChangeLive(const char16_t* words, const ConnRef& conn, Op&& op) {
  Run(words, [&](ConnsData& registry) {
    if (Live(conn)) op(registry);
  });
}

}  // namespace

LogicalConnection GetConnection(const ConnRef& conn) {
  return OfLive(u"get connection", conn, LogicalConnection{},
                [](ConnsData&, const ConnectionSlot& slot) { return CopyLocked(slot); });
}

std::u16string GetConnectionId(const ConnRef& conn) {
  return OfLive(u"get connection ID", conn, std::u16string{},
                [](ConnsData&, const ConnectionSlot& slot) { return slot.record.id; });
}

std::u16string GetConnectionIp(const ConnRef& conn) {
  return OfLive(u"get connection ip", conn, std::u16string{},
                [](ConnsData&, const ConnectionSlot& slot) { return slot.record.ip; });
}

OnlineUserRef GetConnectionUser(const ConnRef& conn) {
  return OfLive(u"get connection user", conn, OnlineUserRef{},
                [](ConnsData&, const ConnectionSlot& slot) { return slot.record.user; });
}

std::u16string GetConnectionUserName(const ConnRef& conn) {
  return OfLive(u"get connection user name", conn, std::u16string{},
                [](ConnsData&, const ConnectionSlot& slot) { return UserNameLocked(slot); });
}

int32_t GetConnectionAuthState(const ConnRef& conn) {
  return OfLive(u"get connection authorization status", conn, int32_t{kAuthNoUser},
                [](ConnsData&, const ConnectionSlot& slot) { return slot.record.auth_state; });
}

bool GetConnectionUserOnlineStatus(const ConnRef& conn) {
  return OfLive(u"get connection user online status", conn, false, [](ConnsData&, const ConnectionSlot& slot) {
    return slot.record.auth_state == kAuthWaiting || slot.record.auth_state == kAuthInChat;
  });
}

void UpdateConnectionLastAction(const ConnRef& conn) {
  ChangeLive(u"update connection last action", conn, [&](ConnsData&) {
    conn->record.last_action = NowSeconds();
    conn->last_action_ms = NowMs();
    PostChange(kConnectionLastActionUpdated, *conn);
  });
}

void SetConnectionSocket(const ConnRef& conn, uint32_t socket) {
  ChangeLive(u"set connection socket", conn, [&](ConnsData& registry) { SetSocketLocked(registry, conn, socket); });
}

void SetConnectionAutoActionsGet(const ConnRef& conn, bool auto_actions_get) {
  ChangeLive(u"set connection auto actions get", conn,
             [&](ConnsData&) { conn->record.auto_actions_get = auto_actions_get; });
}

void SetConnectionUser(const ConnRef& conn, const OnlineUserRef& online_user) {
  ChangeLive(u"set connection user", conn, [&](ConnsData& registry) {
    SetUserLocked(registry, conn, online_user);
    PostChange(kConnectionUserSet, *conn);
  });
}

void SetConnectionAuthState(const ConnRef& conn, int32_t state) {
  ChangeLive(u"set connection authorization status", conn, [&](ConnsData& registry) {
    SetStateLocked(registry, conn, state);
    // Sent under the lock, so that a client sees its states in the order they were set.
    DeliverAction(conn, u"user_auth_state", common::IntToText(state), true);
    PostChange(kConnectionAuthStateChanged, *conn);
  });
}

void UnsetConnectionUser(const ConnRef& conn) {
  ChangeLive(u"unset connection user", conn, [&](ConnsData& registry) {
    if (!OnlineUserExists(conn->record.user)) return;
    SetUserLocked(registry, conn, nullptr);
    SetConnectionAuthState(conn, kAuthUserLeft);
    PostChange(kConnectionUserUnset, *conn);
  });
}

}  // namespace state
