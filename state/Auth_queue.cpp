// Authorization requests: user name -> the asking connection, one entry per name (the first asker keeps it).
// The queue takes no other lock while it holds its own; connections are checked after it is released.
#include "state/Auth_queue.h"

#include <map>

#include "state/Connections.h"
#include "state/Registry.h"

namespace state {

// Guarded by the queue's lock.
struct AuthRequestSlot {
  std::u16string name;
  ConnRef conn;
  bool removed = false;
};

namespace {

using Requests = std::map<std::u16string, AuthRequestRef>;

Registry<Requests>& Queue() {
  static Registry<Requests> registry(LockRank::kAuthQueue, u"AuthQueueManipulationWarning",
                                     u"AuthQueueManipulationError");
  return registry;
}

void Clear(Requests& requests) {
  for (auto& [name, entry] : requests) entry->removed = true;
  requests.clear();
}

void DeleteRequest(Requests& requests, const AuthRequestRef& entry) {
  entry->removed = true;
  const auto found = requests.find(entry->name);
  if (found != requests.end() && found->second == entry) requests.erase(found);
}

}  // namespace

void StartAuthQueue() {
  auto lock = Queue().Lock();
  Clear(Queue().data());
}

void StopAuthQueue() {
  auto lock = Queue().Lock();
  Clear(Queue().data());
}

void AddAuthRequest(const ConnRef& conn, const std::u16string& name) {
  Queue().Run(5000, [&](Requests& requests) {
    if (requests.count(name)) return;
    auto entry = std::make_shared<AuthRequestSlot>();
    entry->name = name;
    entry->conn = conn;
    requests.emplace(name, std::move(entry));
  });
}

AuthRequestRef SearchAuthRequest(const std::u16string& name) {
  return Queue().Run(5002, [&](Requests& requests) -> AuthRequestRef {
    const auto found = requests.find(name);
    return found != requests.end() ? found->second : nullptr;
  });
}

bool AuthRequestExists(const AuthRequestRef& entry) {
  return Queue().Run(5001, [&](Requests&) { return Live(entry); });
}

ConnRef GetAuthRequestConnection(const AuthRequestRef& entry) {
  const ConnRef conn = Queue().Run(5003, [&](Requests&) { return Live(entry) ? entry->conn : nullptr; });
  // Outside the queue's lock: a connection deleted while its request waited is never answered.
  return ConnectionExists(conn) ? conn : nullptr;
}

void DeleteAuthRequest(const AuthRequestRef& entry) {
  Queue().Run(5004, [&](Requests& requests) {
    if (Live(entry)) DeleteRequest(requests, entry);
  });
}

void DeleteAuthRequestsOfConnection(const ConnRef& conn) {
  if (!conn) return;
  Queue().Run(5004, [&](Requests& requests) {
    for (auto it = requests.begin(); it != requests.end();) {
      if (it->second->conn == conn) {
        it->second->removed = true;
        it = requests.erase(it);
      } else {
        ++it;
      }
    }
  });
}

}  // namespace state
