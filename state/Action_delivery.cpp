// The way in for actions: each is routed into its recipients' mailboxes (Connection_routing.cpp). An object of its
// own, so that a test program may link its own definitions of these two instead (see Action_outlet.h).
#include "state/Action_outlet.h"
#include "state/Connections.h"

namespace state {

void DeliverAction(const ConnRef& conn, const std::u16string& name, const std::u16string& result,
                   bool result_is_complete) {
  RouteAction({conn}, name, result_is_complete ? result : u"{" + result + u"}");
}

void DeliverActionToConnections(const std::vector<ConnRef>& connections, const std::u16string& name,
                                const std::u16string& members) {
  if (connections.empty()) return;
  RouteAction(connections, name, u"{" + members + u"}");
}

}  // namespace state
