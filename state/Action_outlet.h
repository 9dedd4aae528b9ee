// The road of an action out: the host events hand an action to DeliverAction/DeliverActionToConnections; the
// connection registry puts it into each recipient's mailbox under one taking of its lock and, for each recipient
// whose socket takes pushes, has the writer that the transport installs append it to that socket's output (still
// under the lock, so a failed write leaves the action in the mailbox). Without a writer nothing is pushed: the
// actions stay in the mailboxes.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "state/Refs.h"

namespace state {

// The writes of one action to its recipients, made while the registry's lock is held. The transport encodes the
// action once per framing for all of them. A write never waits for a client.
class ActionWriteBatch {
 public:
  virtual ~ActionWriteBatch() = default;
  // The action's pushed form, framed for the transport (kTransportTcp or kTransportHttp); false when the socket
  // is not a served client or its unsent output passed its bound.
  virtual bool WriteAction(uint32_t socket, int32_t transport) = 0;
  // A text of its own (the reply to a parked request, with its id), framed for the transport.
  virtual bool WriteText(uint32_t socket, int32_t transport, const std::u16string& text) = 0;
};

// Opens the writes of one action: name and value (a complete JSON value) as the pushed form carries them. Called
// with the registry's lock held: it must not call back into state/.
using ActionWriter =
    std::function<std::unique_ptr<ActionWriteBatch>(std::u16string_view name, std::u16string_view value)>;

// Installs (or, with an empty function, removes) the writer. Callable from any thread.
void SetActionWriter(ActionWriter writer);
// The writer installed now (empty for none).
ActionWriter CurrentActionWriter();

// One action to one connection. Without result_is_complete the result is object members and gets its braces.
void DeliverAction(const ConnRef& conn, const std::u16string& name, const std::u16string& result,
                   bool result_is_complete);
// One action (object members) to every connection of the list, in list order, encoded once.
void DeliverActionToConnections(const std::vector<ConnRef>& connections, const std::u16string& name,
                                const std::u16string& members);

}  // namespace state
