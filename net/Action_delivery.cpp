// Action delivery: routed by the registry, encoded once, appended to the outboxes of the sockets that take it.
#include "net/Action_delivery.h"

#include <vector>

#include "net/Cors.h"
#include "net/Framing.h"
#include "net/Outbox.h"
#include "net/WebSocket.h"
#include "rpc/Json_writer.h"
#include "state/Http_messages_queue.h"

namespace net {

namespace {

// One action as it goes to its recipients: the queued text for connections that poll, and the pushed message,
// framed once per framing when first needed, for those whose socket takes it.
class EncodedAction {
 public:
  EncodedAction(const std::u16string& name, std::u16string value)
      : name_(name), value_(std::move(value)), queued_(rpc::BuildQueuedAction(name_, value_)) {}

  const std::u16string& Queued() const { return queued_; }

  const std::string& Framed(Framing framing) {
    std::string& framed = framing == Framing::kHttp        ? http_
                          : framing == Framing::kWebSocket ? websocket_
                                                           : length_prefixed_;
    if (framed.empty()) framed = FrameMessage(rpc::BuildPushedAction(name_, value_), framing);
    return framed;
  }

 private:
  const std::u16string& name_;
  const std::u16string value_;
  const std::u16string queued_;
  std::string http_;
  std::string length_prefixed_;
  std::string websocket_;
};

// Routed under one taking of the registry's lock, then written under one hold of the outbox map; the two are never
// held together. One step under the registry's lock decides between push and queue for each connection, so a
// parked get_actions is answered once.
void Deliver(EncodedAction& action, const state::LogicalConnectionsRef& connections) {
  const std::vector<state::ActionRoute> routes = state::RouteConnectionsAction(connections, action.Queued());
  // Each loop is woken once, after the last append: woken earlier, it would compete with this thread for the
  // processor and be woken again and again as it catches up.
  std::vector<size_t> unwritten_http;
  {
    OutboxWriter writer;
    for (size_t i = 0; i < routes.size(); ++i) {
      const state::ActionRoute& route = routes[i];
      if (!route.push) continue;
      const bool http = route.transport == state::kTransportHttp;
      const auto socket = static_cast<platform::SocketHandle>(route.socket);
      // A raw-TCP-kind connection may sit on an upgraded WebSocket; a parked reply to a page of an allowed
      // origin carries that origin's headers.
      const Framing framing = http                        ? Framing::kHttp
                              : IsWebSocketSocket(socket) ? Framing::kWebSocket
                                                          : Framing::kLengthPrefix;
      const std::string cors = http ? SocketCorsHeaderLines(socket) : std::string();
      const bool written = cors.empty() ? writer.Append(socket, action.Framed(framing))
                                        : writer.Append(socket, WithHeaderLines(action.Framed(framing), cors));
      if (!written && http) unwritten_http.push_back(i);
    }
  }
  // A parked socket that went away meanwhile: the action waits for the client's next get_actions instead.
  for (const size_t i : unwritten_http) state::QueueHttpAction(state::GetConnectionId(connections[i]), action.Queued());
}

}  // namespace

void SendAction(const std::u16string& name, const std::u16string& result, const state::ConnRef& conn,
                bool result_is_complete) {
  if (!state::ConnectionExists(conn)) return;
  EncodedAction action(name, result_is_complete ? result : u"{" + result + u"}");
  Deliver(action, {conn});
}

void SendActionToConnections(const std::u16string& name, const std::u16string& result,
                             const state::LogicalConnectionsRef& connections) {
  if (connections.empty()) return;
  // Encoded once for all: a message to a channel of a thousand clients is built once, not a thousand times.
  EncodedAction action(name, u"{" + result + u"}");
  Deliver(action, connections);
}

}  // namespace net
