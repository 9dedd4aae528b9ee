// The registries' outlet for actions: the transport installs the function that delivers an action to a
// connection (pushed through its socket or queued for polling). With none installed nothing is sent.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "state/Refs.h"

namespace state {

using ActionSender = std::function<void(const ConnRef& conn, const std::u16string& name, const std::u16string& result,
                                        bool result_is_complete)>;

// Delivers one action (object members, braces added by the transport) to many connections, encoding it once.
using ActionFanOut = std::function<void(const std::vector<ConnRef>& connections, const std::u16string& name,
                                        const std::u16string& members)>;

// Installs (or, with an empty function, removes) the sender. Callable from any thread.
void SetActionSender(ActionSender sender);
// Installs (or removes) the fan-out; without one, DeliverActionToConnections goes through the sender.
void SetActionFanOut(ActionFanOut fan_out);
// Calls the installed sender on the calling thread; an exception of the sender reaches the caller.
void DeliverAction(const ConnRef& conn, const std::u16string& name, const std::u16string& result,
                   bool result_is_complete);
// One action to every connection of the list, in list order; through the fan-out when one is installed.
void DeliverActionToConnections(const std::vector<ConnRef>& connections, const std::u16string& name,
                                const std::u16string& members);

}  // namespace state
