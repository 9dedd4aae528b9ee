// Authorization requests: user name -> the asking connection, one entry per name (the first asker keeps it).
// The queue takes no other lock while it holds its own; connections are checked after it is released.
#include "state/Auth_queue.h"

#include <map>
#include <mutex>

#include "state/Connections.h"
#include "state/Registry_log.h"

namespace state {

// Guarded by the queue's lock.
struct AuthRequestSlot {
  std::u16string name;
  ConnRef conn;
  bool removed = false;
};

namespace {

struct Registry {
  std::recursive_mutex lock;
  std::map<std::u16string, AuthRequestRef> requests;
};

Registry& Queue() {
  static Registry* registry = new Registry;
  return *registry;
}

void LogFailure(int32_t code) {
  LogRegistryFailure(code, u"AuthQueueManipulationWarning", u"AuthQueueManipulationError");
}

void Clear(Registry& registry) {
  for (auto& [name, entry] : registry.requests) entry->removed = true;
  registry.requests.clear();
}

}  // namespace

void StartAuthQueue() {
  std::lock_guard lock(Queue().lock);
  Clear(Queue());
}

void StopAuthQueue() {
  std::lock_guard lock(Queue().lock);
  Clear(Queue());
}

void AddAuthRequest(const ConnRef& conn, const std::u16string& name) {
  try {
    Registry& registry = Queue();
    std::lock_guard lock(registry.lock);
    if (registry.requests.count(name)) return;
    auto entry = std::make_shared<AuthRequestSlot>();
    entry->name = name;
    entry->conn = conn;
    registry.requests.emplace(name, std::move(entry));
  } catch (...) {
    LogFailure(5000);
  }
}

AuthRequestRef SearchAuthRequest(const std::u16string& name) {
  try {
    Registry& registry = Queue();
    std::lock_guard lock(registry.lock);
    const auto found = registry.requests.find(name);
    if (found != registry.requests.end()) return found->second;
  } catch (...) {
    LogFailure(5002);
  }
  return nullptr;
}

bool AuthRequestExists(const AuthRequestRef& entry) {
  try {
    std::lock_guard lock(Queue().lock);
    return entry && !entry->removed;
  } catch (...) {
    LogFailure(5001);
  }
  return false;
}

ConnRef GetAuthRequestConnection(const AuthRequestRef& entry) {
  ConnRef conn;
  try {
    std::lock_guard lock(Queue().lock);
    if (entry && !entry->removed) conn = entry->conn;
  } catch (...) {
    LogFailure(5003);
    return nullptr;
  }
  // Outside the queue's lock: a connection deleted while its request waited is never answered.
  return ConnectionExists(conn) ? conn : nullptr;
}

void DeleteAuthRequest(const AuthRequestRef& entry) {
  try {
    Registry& registry = Queue();
    std::lock_guard lock(registry.lock);
    if (!entry || entry->removed) return;
    entry->removed = true;
    const auto found = registry.requests.find(entry->name);
    if (found != registry.requests.end() && found->second == entry) registry.requests.erase(found);
  } catch (...) {
    LogFailure(5004);
  }
}

void DeleteAuthRequestsOfConnection(const ConnRef& conn) {
  if (!conn) return;
  try {
    Registry& registry = Queue();
    std::lock_guard lock(registry.lock);
    for (auto it = registry.requests.begin(); it != registry.requests.end();) {
      if (it->second->conn == conn) {
        it->second->removed = true;
        it = registry.requests.erase(it);
      } else {
        ++it;
      }
    }
  } catch (...) {
    LogFailure(5004);
  }
}

}  // namespace state
