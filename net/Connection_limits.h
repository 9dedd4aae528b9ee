// What one listener's loop allows each client, so that no client, however many sockets it opens or however
// slowly it writes, holds the listener for the others: time limits on unfinished requests and idle sockets,
// a number of sockets per address, and a full client table that makes room for a newcomer.
#pragma once
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/Client.h"
#include "net/Serving_rules.h"

namespace net {

// ---- Time limits, in milliseconds ----------------------------------------------------------------------------
// A request (HTTP header and body, or a raw TCP length prefix and message) must be complete this long after its
// first byte arrived.
inline constexpr int64_t kRequestTimeLimitMs = 30 * 1000;
// A socket with no request in progress and nothing to wait for (no parked get_actions, no logical connection of a
// raw TCP client) is closed when nothing arrived for this long.
inline constexpr int64_t kIdleSocketLimitMs = 120 * 1000;
// A raw TCP socket must have sent its first complete message this long after it was accepted.
inline constexpr int64_t kFirstMessageLimitMs = 30 * 1000;
// A WebSocket client with a logical connection is never closed for silence alone: when nothing arrived from it for
// this long the server pings it (which also keeps a proxy's read time-out, nginx's 60 s by default, from cutting
// it), and it is closed only when nothing, its pong included, arrives within the pong limit after the ping.
inline constexpr int64_t kWebSocketPingIntervalMs = 30 * 1000;
inline constexpr int64_t kWebSocketPongLimitMs = 30 * 1000;
// How often the loop looks for clients past a limit.
inline constexpr int64_t kLimitsCheckIntervalMs = 1000;

// The limits one loop holds its clients to (SocketServer::limits). The product's listeners keep these defaults: the
// shipped library has no way to change them.
struct TimeLimits {
  int64_t request_ms = kRequestTimeLimitMs;
  int64_t idle_ms = kIdleSocketLimitMs;
  int64_t first_message_ms = kFirstMessageLimitMs;
  int64_t ping_ms = kWebSocketPingIntervalMs;
  int64_t pong_ms = kWebSocketPongLimitMs;
};

// ---- Sockets per address -------------------------------------------------------------------------------------
// The sockets each address holds on one listener, and the run of refusals under way; the loop's own.
struct AddressCounts {
  std::unordered_map<std::u16string, uint32_t> sockets;
  uint64_t refused = 0;  // in the current run of refusals
  bool refusing = false;
};

struct SocketServer;

// Whether a new socket from peer may join the listener (the rules' sockets per address; trusted proxies are not
// held to it); a refusal is counted and warned of once per run.
bool AdmitAddress(SocketServer& server, const std::u16string& peer);
// Keeps the count of the address's sockets: +1 when the loop adds a client, -1 when it closes one.
void CountAddressSocket(SocketServer& server, const std::u16string& peer, int delta);

// ---- The loop's choices --------------------------------------------------------------------------------------
using ClientIterator = std::list<ClientState>::iterator;
// The clients past a time limit at now, each with its warning logged (collapsed with others of its kind). A held
// WebSocket client that has been silent for the ping interval is pinged here instead.
std::vector<ClientIterator> ExpiredClients(SocketServer& server, int64_t now);
// The client to close for a newcomer when the table is full: the one idle the longest with no request in progress
// that the protocol does not hold open. None when every client is busy or held.
std::optional<ClientIterator> IdlestClient(SocketServer& server);
// When every client is busy or held: a client of the address that holds the most sockets, its longest idle one,
// provided that address holds more than the newcomer's would with the newcomer. A socket of a trusted proxy counts
// for the client its requests named (X-Forwarded-For), and not at all before one did. So a full table always has
// room for an address that holds few, however many addresses an attacker fills it from, directly or through the
// proxy. None when the newcomer's address already holds as many as any other.
std::optional<ClientIterator> ClientOfTheLargestAddress(SocketServer& server, const std::u16string& newcomer);

// The loop's record of a read: when bytes arrived, and whether a request is now in progress and since when.
// completed_before is the client's count of complete requests before the bytes were served.
void NoteRead(ClientState& client, int64_t now, bool was_in_progress, uint64_t completed_before);

// Output waiting for every client together (kept in net/Outbox.cpp), a shared message (an action pushed to many)
// counted once for none: its bytes are the action's, not the client's. Past the rules' unsent_total_bytes each
// listener closes its client with the most unsent output of its own.
size_t UnsentBytesInAll();

}  // namespace net
