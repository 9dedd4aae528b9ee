// The socket server that both listeners run: one poll loop per listener thread that accepts clients, reads and
// frames their requests, hands complete bodies to the request handler and writes each client's outgoing buffer.
// Also the writing side used from any thread: SendToSocket, SendAction, SendActionToConnections.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/Socket.h"
#include "state/Connections.h"

namespace net {

// Limits of one listener. Each is counted and enforced where the bytes or sockets arrive.
inline constexpr int32_t kMaxBodyBytes = 1024 * 1024;       // largest request body or length prefix
inline constexpr size_t kMaxHeaderBlockBytes = 16 * 1024;   // an HTTP header block, blank line included
inline constexpr size_t kMaxUnsentBytes = 8 * 1024 * 1024;  // output a client may leave unread
inline constexpr size_t kMaxClientsPerListener = 2000;      // clients watched by one listener
inline constexpr size_t kShortBodyLength = 45;              // a body this short or shorter is refused
inline constexpr int kPollTimeoutMs = 1000;                 // bounds how late a stop is seen

enum class Framing { kHttp, kLengthPrefix };

struct Outbox;
struct SocketServer;

// One accepted client: created by the loop on accept, freed by CloseClient and nowhere else.
// Life: accepted (header not complete) -> header read (expected set) -> body complete (reset, ready for the next
// request on the same socket) -> closed.
struct ClientState {
  platform::SocketHandle socket = platform::kInvalidSocket;
  // Bytes collected so far: the header (or the length prefix) first, then the body. Its size is the count of
  // buffered bytes.
  std::string buffer;
  // Announced body length; -1 when the header announced none, or one that cannot be accepted.
  int32_t expected = 0;
  bool header_complete = false;
  // The client's address as the request handler sees it: the peer's address, or for the HTTP listener the one
  // a trusted proxy named in X-Forwarded-For for the current request.
  std::u16string address;
  // The peer's own address, read at accept time.
  std::u16string peer_address;
  // Set by a framing reader that refuses the request (a header block past its limit): closed without a reply.
  bool refused = false;
  // The current HTTP request asked for an interim "100 Continue" before its body.
  bool continue_requested = false;
  // The current HTTP request's Content-Type is application/x-www-form-urlencoded.
  bool form_urlencoded = false;
  std::shared_ptr<Outbox> outbox;
};

// Takes the client, the bytes just read and their count; consumes header bytes into the client (setting expected
// and header_complete when the header ends) and returns how many of the given bytes it consumed.
using FramingReader = int64_t (*)(ClientState& client, const char* bytes, int64_t count);

// Runs one complete request body (the bytes as received); returns the reply text, empty for none. Called on the
// listener thread.
using RequestHandler = std::function<std::u16string(const ClientState& client, std::string_view body, bool http)>;
// Ends what the registry binds to a socket that is being closed: for raw TCP the logical connections go, for
// HTTP they lose the socket.
using SocketReleaseHandler = std::function<void(platform::SocketHandle socket, bool raw_tcp)>;

// Everything one listener's loop owns. The client list outlives a stop: the next start serves the same clients.
struct SocketServer {
  uint16_t port = 0;
  bool raw_tcp = false;
  FramingReader framing_reader = nullptr;
  platform::SocketHandle listening = platform::kInvalidSocket;
  std::list<ClientState> clients;
  // A byte written to wake_write makes the loop start a pass at once (output waiting, stop).
  platform::SocketHandle wake_read = platform::kInvalidSocket;
  platform::SocketHandle wake_write = platform::kInvalidSocket;
  std::atomic<bool> wake_pending{false};
  std::atomic<std::thread::id> loop_thread{};
  // Clients closed at once because the list was full; the warning is logged once per run of refusals.
  uint64_t refused_clients = 0;
  bool limit_reached = false;
  int64_t accept_paused_until_ms = 0;
  bool accept_failure_logged = false;
};

// The listening socket on all interfaces; throws std::runtime_error with the translated reason on failure.
platform::SocketHandle OpenListeningSocket(uint16_t port);

// Creates the server's wake-up pair when it has none; false when the system refused.
bool PrepareSocketServer(SocketServer& server);
// Serves until core::StopFlag is raised. Throws std::runtime_error (the text to log) when polling fails.
void RunSocketServer(SocketServer& server);
// Makes the loop start its next pass at once.
void WakeSocketServer(SocketServer& server);
// Closes every client of the list (library unload) and the wake-up pair.
void CloseAllClients(SocketServer& server);

// The bytes the socket has now: count > 0 with the bytes, 0 when the peer has closed, -1 on a read error
// (logged), -2 when nothing could be read without waiting.
struct ReadResult {
  std::string bytes;
  int64_t count = 0;
};
ReadResult ReadAvailable(platform::SocketHandle socket);

// Adds body bytes to the client; *consumed tells how many it took (the rest belongs to the next request).
// Once the body is complete it moves to *body, the client is reset for the next request and the answer is true.
bool AccumulateBody(ClientState& client, const char* bytes, int64_t count, int64_t* consumed, std::string* body);
// The length in characters (UTF-16 units) of a body's text: read as UTF-8 when the bytes are valid UTF-8, else in
// the system's 8-bit code page. Percent escapes count as written.
size_t BodyTextLength(std::string_view bytes);

// Appends one framed message to the socket's outgoing buffer; the socket's listener writes it when the socket
// can take it. Never waits for the client. False when the socket is not a served client or its unsent output
// passed kMaxUnsentBytes (the listener then closes it).
bool SendToSocket(platform::SocketHandle socket, const std::u16string& text, Framing framing);
// Appends a message already framed (FrameMessage); the same rules as SendToSocket.
bool SendFramedToSocket(platform::SocketHandle socket, std::string_view framed);
// The message as it goes on the wire.
std::string FrameMessage(const std::u16string& text, Framing framing);
// "0" when there is no error, else the system's text of the code.
std::u16string SocketErrorText(platform::SocketHandle socket);
std::u16string SocketErrorText();

// Delivers an action to one logical connection: pushed through its socket when it has one and takes actions
// (a raw TCP client, or a parked get_actions, which is then answered), else queued for its next get_actions.
// Without result_is_complete the result is object members and gets its braces here. Callable from any thread;
// never waits for a client.
void SendAction(const std::u16string& name, const std::u16string& result, const state::ConnRef& conn,
                bool result_is_complete);
// SendAction for each connection in list order, with result_is_complete false.
void SendActionToConnections(const std::u16string& name, const std::u16string& result,
                             const state::LogicalConnectionsRef& connections);

// Seams for tests. By default requests go to rpc::HandleRequestText and a closed socket to
// state::ReleaseSocketConnections; an empty function restores the default.
void SetRequestHandler(RequestHandler handler);
void SetSocketReleaseHandler(SocketReleaseHandler handler);

// One listener: its server and the thread that runs it. Lives as long as the library.
struct ListenerThread {
  ListenerThread() = default;
  // The library unloads: the clients' sockets are closed.
  ~ListenerThread();
  ListenerThread(const ListenerThread&) = delete;
  ListenerThread& operator=(const ListenerThread&) = delete;
  SocketServer server;
  std::thread thread;
  std::atomic<bool> finished{true};
};
// Opens the port and starts the thread; on failure logs Translate(start_error_key) + ". " + the reason (category
// Connections, error), leaves nothing open and returns false.
bool StartListener(ListenerThread& listener, const char16_t* start_error_key);
// Waits (keeping the main thread's messages moving) until the thread has ended after core::StopFlag was raised,
// then joins it. Does nothing when it does not run.
void WaitListenerStopped(ListenerThread& listener);

// Unsent bytes waiting for the socket (tests and diagnostics); 0 for an unknown socket.
size_t UnsentBytes(platform::SocketHandle socket);

}  // namespace net
