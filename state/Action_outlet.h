// The registries' outlet for actions: the transport installs the function that delivers an action to a
// connection (pushed through its socket or queued for polling). With none installed nothing is sent.
#pragma once
#include <functional>
#include <string>

#include "state/Refs.h"

namespace state {

using ActionSender = std::function<void(const ConnRef& conn, const std::u16string& name, const std::u16string& result,
                                        bool result_is_complete)>;

// Installs (or, with an empty function, removes) the sender. Callable from any thread.
void SetActionSender(ActionSender sender);
// Calls the installed sender on the calling thread; an exception of the sender reaches the caller.
void DeliverAction(const ConnRef& conn, const std::u16string& name, const std::u16string& result,
                   bool result_is_complete);

}  // namespace state
