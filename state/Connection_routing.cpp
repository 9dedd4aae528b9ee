// Routing actions into connections and parking HTTP get_actions: for each connection, under the registry's lock,
// an action is either pushed through the socket that takes it or queued for the next get_actions.
#include "state/Connections_slots.h"
#include "state/Http_messages_queue.h"
#include "state/Registry_log.h"

namespace state {

using namespace conns;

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

}  // namespace state
