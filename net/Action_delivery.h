// Actions out, the transport's side: the writer the connection registry calls (under its lock) for each recipient
// whose socket takes pushes. The action is encoded once per framing for all of them and appended to the outboxes
// under one hold of the client directory (one look-up per recipient); each loop concerned is woken once, when the
// writes end.
#pragma once
#include <memory>
#include <string_view>

#include "state/Action_outlet.h"

namespace net {

// The state::ActionWriter that the core installs.
std::unique_ptr<state::ActionWriteBatch> OpenActionWrites(std::u16string_view name, std::u16string_view value);

}  // namespace net
