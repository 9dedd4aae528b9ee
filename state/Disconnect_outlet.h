// The registries' outlet for command 1002 (take a virtual user out of the chat): the core installs the function
// that issues it on the host thread. With none installed nothing is issued.
#pragma once
#include <functional>
#include <string>

namespace state {

using DisconnectOutlet = std::function<void(const std::u16string& user_name)>;
// Installs (or, with an empty function, removes) the outlet. Callable from any thread.
void SetDisconnectOutlet(DisconnectOutlet outlet);

}  // namespace state
