// Taking users out of the chat and connections out of the registry: command 1002 (through the outlet the core
// installs), deletion, the sweep of idle HTTP connections and the release of a closed socket's connections.
//
// Command 1002 runs on the host thread and may wait for it; it is never issued while the registry's lock is held:
// what must be disconnected is read under the lock, the lock is released, the command is issued, and the lock is
// taken again to finish.
#include <memory>
#include <vector>

#include "platform/Main_thread.h"
#include "state/Auth_queue.h"
#include "state/Connections_slots.h"
#include "state/Disconnect_outlet.h"
#include "state/Online_users.h"
#include "state/Registry_log.h"

namespace state {

using namespace conns;

namespace {

std::mutex g_outlet_mutex;
std::shared_ptr<const DisconnectOutlet> g_disconnect;

void CallDisconnectOutlet(const std::u16string& name) {
  std::shared_ptr<const DisconnectOutlet> outlet;
  {
    std::lock_guard lock(g_outlet_mutex);
    outlet = g_disconnect;
  }
  if (outlet) (*outlet)(name);
}

// A silent poller, or a connection that never asked for a user and went quiet.
bool AbandonedLocked(const ConnectionSlot& slot, int64_t now_ms) {
  if (slot.record.socket != 0) return false;
  const int64_t idle = now_ms - slot.last_action_ms;
  return (slot.poll_wait_ms > 0 && idle > slot.poll_wait_ms + Conns().silent_grace_ms) ||
         (!slot.ever_had_user && idle > Conns().unused_limit_ms);
}

bool ExpiredLocked(const ConnectionSlot& slot, int64_t now_ms) {
  return (slot.record.socket == 0 && now_ms - slot.last_action_ms > Conns().idle_limit_ms) ||
         AbandonedLocked(slot, now_ms);
}

// DeleteConnection; with check_expiry only when the connection is still expired at now_ms.
void DeleteConnectionChecked(const ConnRef& conn, bool check_expiry, int64_t now_ms) {
  ConnsData& registry = Conns();
  bool marked = false;    // this call set the connection's deleting mark
  bool finished = false;  // and took it out of the registry
  Guard(u"delete connection", [&] {
    {
      Locked lock;
      if (!Live(conn) || conn->deleting) return;
      if (check_expiry && !ExpiredLocked(*conn, now_ms)) return;
      conn->deleting = marked = true;
    }
    FullyDeleteConnectionUser(conn);
    {
      Locked lock;
      finished = true;
      if (!Live(conn)) return;
      PostChange(kConnectionDeleting, *conn);
      RemoveLocked(registry, conn);
      PostCount(registry.list.size());
    }
    DeleteAuthRequestsOfConnection(conn);
  });
  // A deletion that failed half way may be tried again.
  if (marked && !finished)
    Run(u"delete connection", [&](ConnsData&) {
      if (Live(conn)) conn->deleting = false;
    });
}

}  // namespace

void SetDisconnectOutlet(DisconnectOutlet outlet) {
  auto installed = outlet ? std::make_shared<const DisconnectOutlet>(std::move(outlet)) : nullptr;
  std::lock_guard lock(g_outlet_mutex);
  g_disconnect = std::move(installed);
}

namespace conns {

void IssueDisconnect(const std::u16string& name) {
  if (RankedRecursiveMutex::HeldByThisThread() > 0 && platform::MainThreadRunning() && !platform::IsMainThread()) {
    // Reached with the registry lock held (a caller that should not): waiting for the main thread could
    // deadlock, so the command is queued for it instead.
    platform::Post([name] { Guard(u"disconnect user", [&] { CallDisconnectOutlet(name); }); });
    return;
  }
  CallDisconnectOutlet(name);
}

}  // namespace conns

// ---- Users and removal ---------------------------------------------------------------------------------------------

void DisconnectUser(const ConnRef& conn) {
  Guard(u"disconnect user", [&] {
    std::u16string name;
    {
      Locked lock;
      if (!Live(conn) || !OnlineUserExists(conn->record.user)) return;
      name = UserNameLocked(*conn);
    }
    IssueDisconnect(name);
  });
}

void FullyDeleteConnectionUser(const ConnRef& conn) {
  Guard(u"fully delete connection user", [&] {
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
  });
}

void DeleteConnection(const ConnRef& conn) {
  DeleteConnectionChecked(conn, false, 0);
}

void DeleteConnectionById(const std::u16string& conn_id) {
  DeleteConnection(SearchConnectionById(conn_id));
}

namespace {

// The connections without socket that the test finds expired, each deleted after a second look under the lock.
void DeleteWithoutSocketWhere(bool (*expired_at)(const ConnectionSlot&, int64_t), const char16_t* what) {
  Guard(what, [&] {
    ConnsData& registry = Conns();
    std::vector<ConnRef> expired;
    int64_t now_ms = 0;
    {
      Locked lock;
      if (!registry.started || registry.list.empty()) return;
      now_ms = NowMs();
      const auto without_socket = registry.by_socket.find(0);
      if (without_socket == registry.by_socket.end()) return;
      for (auto& [sequence, conn] : without_socket->second)
        if (expired_at(*conn, now_ms)) expired.push_back(conn);
    }
    // Each is checked again when its turn comes: a request may have arrived meanwhile.
    for (const ConnRef& conn : expired) DeleteConnectionChecked(conn, true, now_ms);
  });
}

}  // namespace

void DeleteExpiredConnections() {
  DeleteWithoutSocketWhere(&ExpiredLocked, u"delete expired connections");
}

void DeleteAbandonedConnections() {
  DeleteWithoutSocketWhere(&AbandonedLocked, u"delete abandoned connections");
}

// ---- Transport support ---------------------------------------------------------------------------------------------

void ReleaseSocketConnections(uint32_t socket, bool delete_connections) {
  if (socket == 0) return;
  Guard(u"release connections of a closed socket", [&] {
    ConnsData& registry = Conns();
    std::vector<ConnRef> bound;
    {
      Locked lock;
      const auto bucket = registry.by_socket.find(socket);
      if (bucket == registry.by_socket.end()) return;
      for (auto& [sequence, conn] : bucket->second) bound.push_back(conn);
      // A resumable connection waits for a socket to resume it, its actions kept meanwhile; the silent pollers'
      // rule deletes it when none comes.
      std::erase_if(bound, [&registry](const ConnRef& conn) {
        if (!conn->resumable) return false;
        UnparkLocked(registry, conn);
        conn->poll_wait_ms = kResumableSocketWaitSeconds * 1000;
        conn->last_action_ms = NowMs();
        return true;
      });
      if (!delete_connections) {
        for (const ConnRef& conn : bound) {
          UnparkLocked(registry, conn);
        }
        return;
      }
    }
    for (const ConnRef& conn : bound) DeleteConnection(conn);
  });
}

}  // namespace state
