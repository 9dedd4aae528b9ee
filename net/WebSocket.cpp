// The upgrade handshake and what the messages of an upgraded socket do.
#include "net/WebSocket.h"

#include <vector>

#include "net/Framing.h"
#include "net/Outbox.h"
#include "net/WebSocket_framing.h"
#include "platform/Text.h"

namespace net {
namespace {

// The status text doubles as the body, so "400 Bad Request" goes out with Content-Length 15. Text
// in extra_headers is spliced in between header lines and must bring its own CRLF.
void Refuse(ClientState& client, std::string_view status, std::string_view extra_headers) {
  const std::string body(status);
  std::string reply =
      "HTTP/1.1 " + body + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  reply += extra_headers;
  reply += "Connection: close\r\n\r\n" + body;
  SendFramedToSocket(client.socket, reply);
  // Only a flag is set here, because closing at once would lose the reply just queued.
  client.close_after_output = true;
}

// Queues the close frame and then sets the flag that makes ServeWebSocket ignore whatever the
// client sends afterwards.
void Close(ClientState& client, uint16_t code, std::string_view reason) {
  SendFramedToSocket(client.socket, WebSocketCloseFrame(code, reason));
  client.close_after_output = true;
}

}  // namespace

// The version is checked first, so a client with another version gets the 426 naming 13 even when
// its key is bad too.
bool UpgradeToWebSocket(ClientState& client) {
  const RequestHead& head = client.head;
  if (head.websocket_version != u"13") {
    Refuse(client, "426 Upgrade Required", "Sec-WebSocket-Version: 13\r\n");
    return false;
  }
  const std::string key = platform::Utf16ToAscii(head.websocket_key);
  if (head.method != u"GET" || !head.connection_upgrade || !IsValidWebSocketKey(key)) {
    Refuse(client, "400 Bad Request", {});
    return false;
  }
  const std::string accept = WebSocketAccept(key);
  if (accept.empty()) {
    Refuse(client, "500 Internal Server Error", {});
    return false;
  }
  // ServeWebSocket dereferences this reader without a check, so it must be set before any frame
  // bytes are passed on.
  client.websocket = std::make_shared<WebSocketReader>();
  MarkWebSocket(client);
  // Sent as plain HTTP text, not through FrameMessage: frames start only after this blank line.
  SendFramedToSocket(client.socket,
                     "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: " +
                         accept + "\r\n\r\n");
  return true;
}

bool ServeWebSocket(ClientState& client, const char* bytes, int64_t count, const WebSocketRequestRunner& run) {
  // Bytes that arrive after a close or refusal was queued are dropped unread.
  if (client.close_after_output) return true;
  std::vector<WebSocketEvent> events;
  // One read can yield several events or none. They are handled in order, and a return inside the
  // loop drops the rest.
  ReadWebSocketFrames(*client.websocket, bytes, count, &events);
  for (WebSocketEvent& event : events) {
    switch (event.kind) {
      case WebSocketEvent::kText: {
        // A message complete: the next one's time limit runs from its own first byte.
        ++client.requests_completed;
        // Counts UTF-16 units, not bytes: 45 euro signs take 135 bytes and are still refused,
        // while 46 ASCII letters pass.
        if (BodyTextLength(event.payload) <= kShortBodyLength) {
          Close(client, kClosePolicyViolation, "request too short");
          return true;
        }
        std::u16string reply;
        if (!run(event.payload, &reply)) {
          Close(client, kCloseInternalError, "request failed");
          return true;
        }
        // An empty reply sends no message at all, and the connection stays open.
        if (!reply.empty()) AppendReply(client, FrameMessage(reply, Framing::kWebSocket));
        // Past its output bound the loop closes it, with its warning; its further messages are not run.
        if (OverLimit(client)) return true;
        break;
      }
      case WebSocketEvent::kPing:
        // The pong carries the ping's own payload back; requests_completed stays unchanged, as no
        // request was run.
        SendFramedToSocket(client.socket, WebSocketFrame(kOpPong, event.payload));
        break;
      case WebSocketEvent::kPong:
        break;
      case WebSocketEvent::kClose:
        Close(client, event.code, {});
        return true;
      // The code comes from the frame reader. Messages completed ahead of the bad frame in the
      // same read have already been run.
      case WebSocketEvent::kFault:
        Close(client, event.code, {});
        return true;
    }
  }
  return true;
}

}  // namespace net
