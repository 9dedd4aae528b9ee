// The protocol side of a listener: the bytes a client sent are framed into requests, each complete body is run
// by the request handler and its reply framed back; a closing socket releases what the registry bound to it.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "net/Client.h"
#include "net/Event_loop.h"
#include "net/Framing.h"
#include "platform/Socket.h"

namespace net {

// Runs one complete request body (the bytes as received); returns the reply text, empty for none. Called on the
// listener thread.
using RequestHandler = std::function<std::u16string(const ClientState& client, std::string_view body, bool http)>;
// Ends what the registry binds to a socket that is being closed: for raw TCP the logical connections go, for
// HTTP they lose the socket.
using SocketReleaseHandler = std::function<void(platform::SocketHandle socket, bool raw_tcp)>;

// Where a server's requests and closed sockets go. An empty member is the product's: requests go to
// rpc::HandleRequestText and a closed socket to state::ReleaseSocketConnections.
struct RequestHandlers {
  RequestHandler request;
  SocketReleaseHandler release;
};

// Makes the server speak the framing: installs the serve and release functions the loop calls, with the handlers
// they pass requests and closed sockets on to. Called before the server's loop runs.
void InstallProtocol(SocketServer& server, Framing framing, RequestHandlers handlers = {});

// Appends one message, framed, to the socket's outgoing buffer; the socket's listener writes it when the socket
// can take it. Never waits for the client. False when the socket is not a served client or its unsent output
// passed kMaxUnsentBytes (the listener then closes it).
bool SendToSocket(platform::SocketHandle socket, const std::u16string& text, Framing framing);

}  // namespace net
