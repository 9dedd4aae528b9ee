// The outgoing buffers and the directory of served clients: every thread writes to a client by finding its record
// once (by socket) and appending one whole framed message to the record's outbox; only the client's loop takes the
// bytes out and writes them. Appending never waits for a client.
#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/Client.h"
#include "platform/Socket.h"

namespace net {

struct SocketServer;

// The unsent output of one client: appended by any thread, drained by the client's listener loop. Appending
// never waits for a write: the loop takes the pending bytes out under the lock and writes them without it.
struct Outbox {
  // Guards pending; each client has its own, so a thread appending to one client never waits for
  // another.
  std::mutex lock;
  std::string pending;  // framed messages not yet taken by the loop
  // One message framed once for many clients (an action's push), kept by reference while nothing else waits:
  // a fan-out then copies no bytes per recipient, and the loop sends every client the same bytes, which stay
  // in the cache. Never set together with pending bytes (the order of the messages is kept by copying).
  std::shared_ptr<const std::string> pending_shared;
  // What the loop took and has not written yet, as of its last write; counted against the bound by appenders.
  std::atomic<size_t> in_flight{0};
  // Written under the lock, read by the loop without it: a pass over a thousand clients then takes no lock for
  // those with nothing to write, and does not pull each lock's cache line away from a thread appending. A stale
  // read costs nothing: a flag read false late is seen in the pass the appender's wake-up brings.
  std::atomic<bool> has_pending{false};
  std::atomic<bool> over_limit{false};
  // The bytes of this client's own unsent output (pending and unwritten sending bytes that are not a shared
  // message's): counted in UnsentBytesInAll while the outbox lives.
  std::atomic<size_t> owned_unsent{0};
  SocketServer* server = nullptr;
  // What a writer on another thread needs to know of the client besides its bytes. Whether the socket switched
  // to WebSocket (pushed actions are then framed as WebSocket messages); set once by the loop at the upgrade.
  std::atomic<bool> websocket{false};
  // The CORS header lines for a reply to the client's current HTTP request written later (a parked get_actions):
  // under the lock, written by the loop as each request head is read; the flag says whether there are any, so a
  // writer takes the lock for them only when there are.
  std::string reply_cors_lines;
  std::atomic<bool> has_reply_cors_lines{false};
  // The loop's own, read and written by the loop thread only.
  std::string sending;                                // the bytes taken from pending, written from sent on
  std::shared_ptr<const std::string> sending_shared;  // taken from pending_shared: written instead of sending
  size_t sent = 0;
  bool blocked = false;  // the socket took nothing at the last try: wait until it reports writable

  Outbox() = default;
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;
  ~Outbox();
};

// ---- The loop's side ---------------------------------------------------------------------------------------------
// Gives the record its outbox and enters it in the directory under its socket, through which other threads reach
// it; the loop does it once, when it accepts the socket.
void RegisterClient(ClientState& client, SocketServer& server);
// Takes the record out of the directory; once it returns no other thread holds it, and the record may be freed.
void UnregisterClient(const ClientState& client);
// The socket switched to WebSocket: actions pushed to it from now on are framed as WebSocket messages.
void MarkWebSocket(const ClientState& client);
// The CORS header lines of the client's current HTTP request (empty: none), for a reply written later.
void SetReplyCorsLines(const ClientState& client, std::string_view lines);
// Whether output waits for the client (the loop then watches it for writing).
bool OutputWaiting(const ClientState& client);
// What the loop needs to know of a client's output, under one taking of its lock: whether it passed its bound,
// and whether output waits that the socket may take now.
struct OutboxStatus {
  bool over_limit = false;
  bool output_ready = false;
};
OutboxStatus CheckOutbox(const ClientState& client, bool writable);
enum class FlushResult { kDone, kWaiting, kFailed };
// Writes what the socket takes now. Called only by the client's loop.
FlushResult Flush(ClientState& client);
bool OverLimit(const ClientState& client);
// A reply of the loop to its own client's request, appended without the map and without a wake-up (the loop
// writes it in this pass); the rules of OutboxWriter::Append.
bool AppendReply(const ClientState& client, std::string_view framed);
// Bytes the protocol itself answers before a request is complete (an interim reply); not counted against the
// bound, as they are few and the loop writes them in the same pass.
void AppendInterim(const ClientState& client, std::string_view bytes);

// ---- Any thread --------------------------------------------------------------------------------------------------
// Loops to wake once a batch of appends is done. A loop appending to its own clients is not woken; it notes that
// its next wait must not sleep, as a client whose turn is over in this pass may have output now.
class WakeBatch {
 public:
  WakeBatch() = default;
  WakeBatch(const WakeBatch&) = delete;
  WakeBatch& operator=(const WakeBatch&) = delete;
  void Add(SocketServer* server);
  ~WakeBatch();

 private:
  std::vector<SocketServer*> servers_;
};

// Appends many messages under one hold of the directory; each loop concerned is woken once, when the writer goes
// (after the directory is released). A client is found once (Find) and written through its record.
class OutboxWriter {
 public:
  OutboxWriter();
  OutboxWriter(const OutboxWriter&) = delete;
  OutboxWriter& operator=(const OutboxWriter&) = delete;
  // The outbox of the socket's served client (the part of its record that other threads may touch), null for none.
  // It stays valid while the writer lives (its loop cannot take the record out of the directory meanwhile); it is
  // touched only through the calls below.
  Outbox* Find(platform::SocketHandle socket) const;
  // The whole message or nothing. False when its unsent output passed kMaxUnsentBytes (its loop then closes it).
  bool Append(Outbox& out, std::string_view framed) { return AppendTo(out, framed, nullptr); }
  // The same for a message that goes to many clients: appended by reference where nothing else waits.
  bool AppendShared(Outbox& out, const std::shared_ptr<const std::string>& framed);
  // Find and append in one; false as well when the socket is not a served client.
  bool Append(platform::SocketHandle socket, std::string_view framed);
  bool AppendShared(platform::SocketHandle socket, const std::shared_ptr<const std::string>& framed);
  // The client's reply header lines (SetReplyCorsLines); empty for none.
  std::string ReplyCorsLines(Outbox& out) const;

 private:
  // With shared, framed is its text.
  bool AppendTo(Outbox& out, std::string_view framed, const std::shared_ptr<const std::string>* shared);
  WakeBatch wakes_;  // declared first: it wakes after the lock below is released
  std::shared_lock<std::shared_mutex> lock_;
};

// The served clients of the listener on port, and the port of the listener serving socket (0: none); from the
// directory, so any thread may ask.
size_t ClientsOfListener(uint16_t port);
uint16_t ListenerPortOf(platform::SocketHandle socket);

// Appends one message already framed to the socket's outgoing buffer; the rules of OutboxWriter::Append.
bool SendFramedToSocket(platform::SocketHandle socket, std::string_view framed);

}  // namespace net
