// The client connections registry: lifecycle, creation, searches, lists (with the channels' recipient cache) and
// field access. Its other concerns have files of their own (see Connections_slots.h).
#include "state/Connections.h"

#include <algorithm>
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
      // The kept actions are dropped first, so that the one the stop itself sends (the user left the chat,
      // state 6) is what each HTTP client's next get_actions after a start answers.
      for (auto& [sequence, conn] : registry.list) conn->mailbox.Clear();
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
      CountAddressLocked(ip, +1);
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

SharedRecipients ChannelRecipients(const std::u16string& channel) {
  static const SharedRecipients kNone = std::make_shared<const LogicalConnectionsRef>();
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
    auto found = std::make_shared<LogicalConnectionsRef>();
    found->reserve(matches.size());
    for (auto& match : matches)
      if (OnlineUserExists(match.second->record.user)) found->push_back(std::move(match.second));
    registry.recipients[channel] = {epoch, found};
    return found;
  } catch (...) {
    LogConnectionsFailure(u"get connections sockets by channel");
  }
  return kNone;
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

}  // namespace state
