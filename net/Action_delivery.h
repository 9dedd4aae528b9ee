// Actions out: an action for one connection or a host event for many is encoded once and written to every
// recipient whose socket takes it (push), the others keep it queued for their next get_actions.
#pragma once
#include <string>

#include "state/Connections.h"

namespace net {

// Delivers an action to one logical connection: pushed through its socket when it has one and takes actions
// (a raw TCP client, or a parked get_actions, which is then answered), else queued for its next get_actions.
// Without result_is_complete the result is object members and gets its braces here. Callable from any thread;
// never waits for a client.
void SendAction(const std::u16string& name, const std::u16string& result, const state::ConnRef& conn,
                bool result_is_complete);
// SendAction for each connection in list order, with result_is_complete false.
void SendActionToConnections(const std::u16string& name, const std::u16string& result,
                             const state::LogicalConnectionsRef& connections);

}  // namespace net
