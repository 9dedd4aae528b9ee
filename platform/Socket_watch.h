// Sockets watched together from one wait to the next. Natively the set is an epoll instance: the system keeps
// what is watched, so a wait costs what is ready rather than what is watched. A poll over a thousand idle clients
// registers with and rescans every one of them on each wake-up, about half a millisecond before a loop woken for
// one message can write it. On Windows the wait is a select over the registered sockets (PollSockets).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Socket.h"

namespace platform {

class SocketWatch {
 public:
  // What one socket reported in a wait, named by the tag it was added with.
  struct Ready {
    uint64_t tag = 0;
    bool readable = false;  // bytes, a connection to accept, or the peer's close
    bool writable = false;  // only for a socket whose writing is watched
    bool failed = false;    // an error reported
  };

  SocketWatch();
  ~SocketWatch();
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  // False (with LastSocketError) when the system gave no watch; nothing else may be called then.
  bool Valid() const;
  // Watches the socket for reading, and its errors; false with LastSocketError when refused.
  bool Add(SocketHandle socket, uint64_t tag);
  // Watches the socket's writing as well, or no longer; the socket must have been added with the same tag.
  bool WatchWriting(SocketHandle socket, uint64_t tag, bool watched);
  // Forgets the socket; called before it is closed.
  void Remove(SocketHandle socket);
  // Waits up to timeout_ms (-1: no limit) until a watched socket has something to report; *ready gets one entry
  // per such socket. The count of entries, 0 on time-out, -1 on error (LastSocketError; WouldBlock for a signal).
  int Wait(int timeout_ms, std::vector<Ready>* ready);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
