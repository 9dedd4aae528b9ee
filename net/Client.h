// The record of one accepted client of a listener: everything the transport holds for it (socket, the limits'
// bookkeeping, outbox, the request being assembled, the WebSocket frame reader) in one place, made by the loop when
// it accepts the socket and freed by it in one place whatever closes it.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "net/Request_head.h"
#include "platform/Socket.h"

namespace net {

struct Outbox;
struct WebSocketReader;

// What the loop's last wait reported of a client's socket, kept until the client's turn in the same pass.
struct WaitReport {
  bool readable = false;
  bool writable = false;
  bool failed = false;
};

// Created by the loop on accept (AddClient), freed by its CloseClient and nowhere else. Other threads reach it only
// through the client directory (net/Outbox.h), and only its outbox.
// Life: accepted (header not complete) -> header read (expected set) -> body complete (reset, ready for the next
// request on the same socket) -> closed.
struct ClientState {
  // ---- The loop's -------------------------------------------------------------------------------------------------
  platform::SocketHandle socket = platform::kInvalidSocket;
  // The peer's own address, read at accept time.
  std::u16string peer_address;
  // The output and what other threads may read of the client, under the outbox's own lock; the record's alone.
  std::shared_ptr<Outbox> outbox;
  // Monotonic milliseconds: the accept, when bytes last arrived (at first, the accept), and when the request being
  // assembled began (0: none in progress). The loop's time limits and its choice of whom to close for a newcomer read
  // them.
  int64_t accepted_ms = 0;
  int64_t last_read_ms = 0;
  int64_t request_started_ms = 0;
  // When the keep-alive ping of a silent WebSocket client was sent; 0 when none awaits its answer.
  int64_t ping_sent_ms = 0;
  // Whether the loop's watch watches the socket's writing (while output waits), and what its wait reported.
  bool write_watched = false;
  WaitReport reported;
  // The record's own place in its loop's list (set when the loop adds it), for a turn given to it alone.
  std::list<ClientState>::iterator self;

  // ---- The framing's: the request being assembled ------------------------------------------------------------
  // Bytes collected so far: the header (or the length prefix) first, then the body. Its size is the count of
  // buffered bytes.
  std::string buffer;
  // Announced body length; -1 when the header announced none, or one that cannot be accepted.
  int32_t expected = 0;
  bool header_complete = false;
  // The client's address as the request handler sees it: the peer's address, or for the HTTP listener the one
  // a trusted proxy named in X-Forwarded-For for the current request.
  std::u16string address;
  // Set by a framing reader that refuses the request (a header block past its limit): closed without a reply.
  bool refused = false;
  // The current HTTP request asked for an interim "100 Continue" before its body.
  bool continue_requested = false;
  // The current HTTP request's Content-Type is application/x-www-form-urlencoded.
  bool form_urlencoded = false;
  // Complete requests served on this socket so far.
  uint64_t requests_completed = 0;
  // The current HTTP request's method, origin and upgrade headers.
  RequestHead head;

  // ---- After an upgrade to WebSocket: the frames being read (null while the socket speaks HTTP) --------------
  std::shared_ptr<WebSocketReader> websocket;
  // The last reply has been appended (a refusal, a close frame): nothing more is read, and the loop closes the
  // socket once its output is written.
  bool close_after_output = false;
  // Once that output is written the sending side is shut and the socket waits this long (monotonic time) for the
  // peer to close, reading and dropping what comes: closed at once with unread bytes, the connection would be
  // reset and the peer could lose the last reply.
  int64_t closing_deadline_ms = 0;
};

}  // namespace net
