// The event loop that each listener thread runs: one wait over the listening socket, a wake-up pair and every
// client; it accepts, reads, hands what it read to the listener's protocol and writes each client's outgoing
// buffer. It knows sockets, not protocols: what the bytes mean is the business of the functions the listener
// installs (serve, release).
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "net/Client.h"
#include "net/Connection_limits.h"
#include "platform/Socket.h"

namespace platform {
class SocketWatch;
}

namespace net {

// Limits of one loop. Each is counted and enforced where the sockets or bytes arrive.
inline constexpr size_t kMaxUnsentBytes = 8 * 1024 * 1024;  // output a client may leave unread
inline constexpr size_t kMaxClientsPerListener = 2000;      // clients watched by one loop
inline constexpr int kPollTimeoutMs = 1000;                 // the longest wait of one pass

struct SocketServer;
// The protocol's own handlers (net/Requests.h), kept with the server it is installed in.
struct RequestHandlers;

// Takes the bytes just read from a client; false when the client must be closed.
using ServeFn = bool (*)(SocketServer& server, ClientState& client, const std::string& bytes);
// Told of a client just before its socket is closed (the handle may be handed out again afterwards).
using ReleaseFn = void (*)(const SocketServer& server, const ClientState& client);
// Runs the protocol's work that is due by the clock; answers the milliseconds until more is due, -1 for none.
using TimersFn = int64_t (*)(SocketServer& server);
// Whether the protocol waits on the client on purpose (a parked poll, a raw TCP client with a logical
// connection): such a client is never closed by the time limits nor for a newcomer.
using HeldOpenFn = bool (*)(const SocketServer& server, const ClientState& client);
// The protocol's last word to a client the loop closes on its own accord to make room (a parked poll answered with
// nothing); whatever it appends is written before the socket closes, as far as the socket takes it at once.
using FarewellFn = void (*)(const SocketServer& server, const ClientState& client);

// How often a pass gives every client its turn when nothing else asks for it.
inline constexpr int64_t kFullPassIntervalMs = 100;

// Everything one listener's loop owns. The client list outlives a stop: the next start serves the same clients.
struct SocketServer {
  uint16_t port = 0;
  // The protocol, installed by the listener before the loop runs.
  ServeFn serve = nullptr;
  ReleaseFn release = nullptr;
  TimersFn timers = nullptr;  // called before every wait, which then lasts no longer than it answers
  HeldOpenFn held_open = nullptr;
  FarewellFn farewell = nullptr;
  // For the protocol's functions; the loop never reads them.
  int framing = 0;
  std::shared_ptr<const RequestHandlers> handlers;
  // The time limits its clients are held to; set before the loop runs.
  TimeLimits limits;
  // The operator's rules while the loop runs (the listener installs those of each start before the loop runs and
  // lets them go after it ended); read by the loop's thread only, never null.
  std::shared_ptr<const ServingRules> rules = DefaultServingRules();
  platform::SocketHandle listening = platform::kInvalidSocket;
  std::list<ClientState> clients;
  // Raised by RequestStop; the loop ends at its next pass. Cleared when the listener starts again.
  std::atomic<bool> stop_requested{false};
  // A byte written to wake_write makes the loop start a pass at once (output waiting, stop).
  platform::SocketHandle wake_read = platform::kInvalidSocket;
  platform::SocketHandle wake_write = platform::kInvalidSocket;
  std::atomic<bool> wake_pending{false};
  std::atomic<std::thread::id> loop_thread{};
  // The sockets the loop waits on, while it runs (null otherwise); accepting and closing keep it in step.
  platform::SocketWatch* watch = nullptr;
  // Set (by the loop's own thread only) when the loop appended output for a client, which may have had its turn
  // in this pass: the loop then wakes nobody, and its next wait does not sleep.
  bool appended_by_loop = false;
  // Raised by WakeForOutput. A pass gives a turn to the clients the wait reported; every client has one only in a
  // pass after output was appended for clients other than the one whose turn it was (this flag, or
  // appended_by_loop), and at least every kFullPassIntervalMs (a closing client's linger ends by the clock). So a
  // pass costs what its ready sockets cost, however many idle clients the loop holds.
  std::atomic<bool> output_elsewhere{false};
  int64_t full_pass_interval_ms = kFullPassIntervalMs;  // set before the loop runs
  int64_t next_full_pass_ms = 0;
  // Clients closed at once because the list was full; the warning is logged once per run of refusals.
  uint64_t refused_clients = 0;
  bool limit_reached = false;
  int64_t accept_paused_until_ms = 0;
  bool accept_failure_logged = false;
  // Sockets per address, and when the time limits are next looked at (the loop's own).
  AddressCounts addresses;
  int64_t next_limits_check_ms = 0;
};

// The listening socket on all interfaces; throws std::runtime_error with the translated reason on failure.
platform::SocketHandle OpenListeningSocket(uint16_t port);

// Creates the server's wake-up pair when it has none; false when the system refused.
bool PrepareSocketServer(SocketServer& server);
// Serves until stop_requested is raised. Throws std::runtime_error (the text to log) when waiting fails.
void RunSocketServer(SocketServer& server);
// Makes the loop start its next pass at once.
void WakeSocketServer(SocketServer& server);
// The same after output was appended for a client (or dropped past its bound) other than in the client's own
// turn: that pass gives every client its turn.
void WakeForOutput(SocketServer& server);
// Raises the loop's stop flag and wakes it; the loop ends within one pass.
void RequestStop(SocketServer& server);
// Closes every client of the list as the loop closes one (library unload) and the wake-up pair.
void CloseAllClients(SocketServer& server);

// The bytes the socket has now: count > 0 with the bytes, 0 when the peer has closed, -1 on a read error
// (logged), -2 when nothing could be read without waiting.
struct ReadResult {
  std::string bytes;
  int64_t count = 0;
};
ReadResult ReadAvailable(platform::SocketHandle socket);

// "0" when there is no error, else the system's text of the code.
std::u16string SocketErrorText(platform::SocketHandle socket);
std::u16string SocketErrorText();

}  // namespace net
