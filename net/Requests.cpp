// Requests in, replies out: what a listener's loop calls with the bytes it read.
#include "net/Requests.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "common/Logging.h"
#include "common/Text_utils.h"
#include "net/Browser_requests.h"
#include "net/Outbox.h"
#include "net/WebSocket.h"
#include "platform/Text.h"
#include "rpc/Json_main.h"
#include "state/Connections.h"

namespace net {
namespace {

// The replies of one body never pass the output bound, so none is built only to close the client for its size:
// the results, the short error replies past the reply bound, and the HTTP head around them.
static_assert(rpc::kMaxReplyBytes + rpc::kMaxReplyErrorsBytes + 1024 <= kMaxUnsentBytes);

std::u16string DispatchToRpc(const ClientState& client, std::string_view body, bool http) {
  rpc::RequestingClient requesting;
  requesting.socket = static_cast<uint32_t>(client.socket);
  requesting.address = client.address;
  requesting.form_urlencoded = client.form_urlencoded;
  return rpc::HandleRequestText(body, requesting, http);
}

void ReleaseInRegistry(platform::SocketHandle socket, bool raw_tcp) {
  state::ReleaseSocketConnections(static_cast<uint32_t>(socket), raw_tcp);
}

Framing FramingOf(const SocketServer& server) {
  return static_cast<Framing>(server.framing);
}

void LogFailure(const std::u16string& reason) {
  common::NotifyConnectionsWarning(common::FormatText(u"Ошибка обработки запроса клиента. Ошибка: \"%s\"", {reason}));
}

// Runs one complete body through the server's request handler; false when it failed (the failure is logged).
bool RunRequest(const SocketServer& server, const ClientState& client, std::string_view body, bool http,
                std::u16string* reply) {
  try {
    *reply = server.handlers->request(client, body, http);
  } catch (const std::exception& e) {
    LogFailure(platform::Utf8ToUtf16(e.what()));
    return false;
  } catch (...) {
    // Whatever the handler throws ends this client only, never the listener's thread.
    LogFailure(u"?");
    return false;
  }
  return true;
}

// Feeds what was read to the framing reader and the body, request after request (a client may send its next
// request before the reply to the previous one). False when the client must be closed.
bool ServeReceived(SocketServer& server, ClientState& client, const std::string& data) {
  const Framing framing = FramingOf(server);
  const FramingReader reader = ReaderOf(framing);
  const bool http = framing == Framing::kHttp;
  const char* bytes = data.data();
  int64_t left = static_cast<int64_t>(data.size());
  // Whatever follows a refusal or a close is not read.
  if (client.close_after_output) return true;
  while (left > 0) {
    // After an upgrade the socket speaks the raw TCP protocol in WebSocket messages.
    if (client.websocket) {
      return ServeWebSocket(client, bytes, left, [&server, &client](const std::string& body, std::u16string* reply) {
        return RunRequest(server, client, body, false, reply);
      });
    }
    if (!client.header_complete) {
      const int64_t used = std::clamp<int64_t>(reader(*server.rules, client, bytes, left), 0, left);
      bytes += used;
      left -= used;
      if (client.refused) return false;
      if (!client.header_complete) {
        if (used == 0) return false;  // a reader that takes nothing would never finish
        continue;
      }
      client.buffer.clear();
      if (http) {
        const HeadAnswer answer = AnswerRequestHead(*server.rules, client);
        if (answer == HeadAnswer::kClosing) return true;
        if (answer == HeadAnswer::kUpgraded) {
          // Connections of earlier HTTP requests on this socket lose it, as when an HTTP socket closes.
          server.handlers->release(client.socket, false);
        }
        if (answer != HeadAnswer::kCarryOn) {
          client.header_complete = false;
          client.expected = 0;
          continue;
        }
      }
      // A zero, missing, negative or oversized length: closed without a reply.
      if (client.expected <= 0 || client.expected > kMaxBodyBytes) return false;
      // The client waits for a go-ahead before it sends its body.
      if (client.continue_requested) {
        client.continue_requested = false;
        AppendInterim(client, "HTTP/1.1 100 Continue\r\n\r\n");
      }
      continue;
    }
    int64_t used = 0;
    std::string body;
    const bool complete = AccumulateBody(client, bytes, left, &used, &body);
    bytes += used;
    left -= used;
    if (!complete) continue;
    ++client.requests_completed;
    if (BodyTextLength(body) <= kShortBodyLength) return false;
    std::u16string reply;
    if (!RunRequest(server, client, body, http, &reply)) return false;
    if (!reply.empty()) AppendReply(client, FrameReply(*server.rules, client, reply, framing));
    // A client past its output bound is closed by the loop, with its warning; its further requests are not run.
    if (OverLimit(client)) return true;
  }
  return true;
}

// Parked get_actions whose time limit passed are answered; the loop wakes again for the next limit.
int64_t AnswerTimedPolls(SocketServer& /*server*/) {
  return state::AnswerExpiredPolls();
}

void ReleaseClient(const SocketServer& server, const ClientState& client) {
  // A WebSocket client's connections are of the raw TCP kind: they end with the socket.
  const bool raw_tcp = FramingOf(server) == Framing::kLengthPrefix || client.websocket;
  server.handlers->release(client.socket, raw_tcp);
}

// An HTTP socket closed to make room: its parked get_actions is answered with nothing first, so its client polls
// again rather than taking the cut for a failure.
void AnswerParkedPoll(const SocketServer& /*server*/, const ClientState& client) {
  if (!client.websocket) state::AnswerParkedPollsOfSocket(static_cast<uint32_t>(client.socket));
}

// A raw TCP or WebSocket client with a logical connection gets its actions pushed whenever they happen, and an
// HTTP socket with a parked get_actions waits for the next one: none is idle (a WebSocket client answers pings).
bool HeldInRegistry(const SocketServer& server, const ClientState& client) {
  const state::ConnRef conn = state::SearchConnectionBySocket(static_cast<uint32_t>(client.socket));
  if (!state::ConnectionExists(conn)) return false;
  if (FramingOf(server) == Framing::kLengthPrefix || client.websocket) return true;
  const state::LogicalConnection record = state::GetConnection(conn);
  return record.transport == state::kTransportHttp && record.auto_actions_get;
}

}  // namespace

void InstallProtocol(SocketServer& server, Framing framing, RequestHandlers handlers) {
  if (!handlers.request) handlers.request = DispatchToRpc;
  if (!handlers.release) handlers.release = ReleaseInRegistry;
  server.handlers = std::make_shared<const RequestHandlers>(std::move(handlers));
  server.framing = static_cast<int>(framing);
  server.serve = ServeReceived;
  server.release = ReleaseClient;
  server.timers = framing == Framing::kHttp ? AnswerTimedPolls : nullptr;
  server.held_open = HeldInRegistry;
  server.farewell = framing == Framing::kHttp ? AnswerParkedPoll : nullptr;
}

bool SendToSocket(platform::SocketHandle socket, const std::u16string& text, Framing framing) {
  return SendFramedToSocket(socket, FrameMessage(text, framing));
}

}  // namespace net
