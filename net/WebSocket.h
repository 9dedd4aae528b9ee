// A WebSocket client of the HTTP listener: the upgrade, then the same protocol as the raw TCP port (one JSON-RPC
// message per text message, actions pushed), framed as WebSocket messages. For the registry such a client is a
// raw TCP one: its logical connections are bound to the socket and end with it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "net/Client.h"
#include "platform/Socket.h"

namespace net {

// Answers the upgrade request in client.head: "101 Switching Protocols" (the client's record then carries the frame
// reader, and its outbox says so to the action delivery), or a refusal ("400 Bad Request", "426 Upgrade Required" for
// another protocol version) after which the socket is closed. True when upgraded.
bool UpgradeToWebSocket(ClientState& client);

// Runs one request body; false when it failed (the client is then closed).
using WebSocketRequestRunner = std::function<bool(const std::string& body, std::u16string* reply)>;
// Reads the bytes as frames: each text message is run as a request and its reply sent as a text message; a ping
// is answered with a pong; a close is answered with a close and the socket is closed once it is written; a bad
// frame gets a close with its code, likewise. A message of the raw TCP port's short length or less is refused
// the same way (policy violation). Always true: a socket that must go is closed after its output.
bool ServeWebSocket(ClientState& client, const char* bytes, int64_t count, const WebSocketRequestRunner& run);

}  // namespace net
