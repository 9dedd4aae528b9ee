// Window notifications of the connection registry: each change is posted to the main thread under the lock (so
// they arrive in the order of the changes) with a copy of the record, to the observers the windows install.
#include "platform/Main_thread.h"
#include "state/Connections_slots.h"

namespace state {
namespace {

std::atomic<ConnectionsObserver*> g_window_observer{nullptr};
std::atomic<ConnectionsObserver*> g_main_observer{nullptr};

}  // namespace

namespace conns {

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

}  // namespace conns

void SetConnectionsWindowObserver(ConnectionsObserver* observer) {
  g_window_observer = observer;
}

void SetMainWindowObserver(ConnectionsObserver* observer) {
  g_main_observer = observer;
}

}  // namespace state
