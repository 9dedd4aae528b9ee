// BSD sockets on Linux; waiting uses poll, which holds any number of descriptors.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Socket.h"

namespace platform {

const SocketHandle kInvalidSocket = -1;

// The static initializer runs once even when several threads arrive together. A refused raise is
// ignored: sockets still work, with fewer descriptors.
bool InitSockets() {
  // Each listener serves up to a few thousand clients; the usual soft limit of 1024 descriptors would end accept
  // long before that. Raise it towards the hard limit once.
  static const bool raised = [] {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    const rlim_t wanted = 8192;
    if (limit.rlim_cur >= wanted) return true;
    // The soft limit may not exceed the hard one: with a hard limit of 4096 it becomes 4096, with
    // 1048576 or no limit it becomes 8192.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted ? wanted : limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }();
  (void)raised;
  return true;
}
// errno belongs to the calling thread and later calls may overwrite it, so read this right after
// the failure.
uint32_t LastSocketError() {
  return static_cast<uint32_t>(errno);
}

SocketHandle ListenTcp(uint16_t port, bool loopback_only, uint32_t* error, ListenStep* failed_step) {
  if (failed_step) *failed_step = ListenStep::kNone;
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    if (error) *error = LastSocketError();
    if (failed_step) *failed_step = ListenStep::kCreate;
    return kInvalidSocket;
  }
  const int one = 1;
  // Lets a restarted server bind its port while connections of the previous run are still in
  // TIME_WAIT.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
  // Kept apart from the listen result so that the failure branch can tell which of the two steps
  // failed.
  const bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!bound || listen(s, SOMAXCONN) != 0) {
    // Read before close, which could replace errno.
    if (error) *error = LastSocketError();
    if (failed_step) *failed_step = bound ? ListenStep::kListen : ListenStep::kBind;
    close(s);
    return kInvalidSocket;
  }
  return s;
}

SocketHandle AcceptClient(SocketHandle listener, std::string* peer_ip, uint32_t* error) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // On Linux the accepted socket does not inherit the listener's non-blocking mode; it starts out
  // blocking until SetNonBlocking is called on it.
  const int s = accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
  if (s < 0) {
    if (error) *error = LastSocketError();
    return kInvalidSocket;
  }
  if (peer_ip) {
    char text[INET_ADDRSTRLEN] = {};
    peer_ip->clear();
    if (address.sin_family == AF_INET && inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) *peer_ip = text;
  }
  return s;
}

SocketHandle ConnectTcp(const std::string& ipv4, uint16_t port, uint32_t* error) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    if (error) *error = LastSocketError();
    return kInvalidSocket;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // As in ListenTcp, the error is saved before close can change it.
    if (error) *error = LastSocketError();
    close(s);
    return kInvalidSocket;
  }
  return s;
}

bool SetNonBlocking(SocketHandle socket, bool non_blocking) {
  const int flags = fcntl(socket, F_GETFL, 0);
  if (flags < 0) return false;
  // Only O_NONBLOCK changes; the descriptor's other status flags are written back as read.
  return fcntl(socket, F_SETFL, non_blocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

// Turns off Nagle's algorithm, so small writes are not held back waiting for earlier data to be
// acknowledged.
bool SetNoDelay(SocketHandle socket) {
  const int one = 1;
  return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

long ReceiveSome(SocketHandle socket, char* buffer, size_t size) {
  return recv(socket, buffer, size, 0);
}

long SendSome(SocketHandle socket, const char* data, size_t size) {
  // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and by
  // default end the process; this way it returns -1 with EPIPE.
  return send(socket, data, size, MSG_NOSIGNAL);
}

// Meant for a blocking socket: on a non-blocking one a full send buffer returns false, possibly
// after part of the data has gone out.
bool SendAllBlocking(SocketHandle socket, const char* data, size_t size) {
  while (size > 0) {
    const long sent = SendSome(socket, data, size);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool WouldBlock(uint32_t error) {
  // An interrupted call counts as would-block too, since in both cases the caller simply tries
  // again later.
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

bool CloseSocket(SocketHandle socket) {
  // An invalid handle counts as closed already.
  if (socket < 0) return true;
  return close(socket) == 0;
}

bool ShutdownSending(SocketHandle socket) {
  return shutdown(socket, SHUT_WR) == 0;
}

uint16_t LocalPort(SocketHandle socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  // After ListenTcp with port 0, this is the port the system picked.
  return ntohs(address.sin_port);
}

uint32_t PendingSocketError(SocketHandle socket) {
  int code = 0;
  socklen_t length = sizeof code;
  // When the query itself fails, its own error is returned in place of the pending one.
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &code, &length) != 0) return LastSocketError();
  return static_cast<uint32_t>(code);
}

bool CreateWakePair(SocketHandle* read_end, SocketHandle* write_end) {
  int ends[2];
  // Both flags are set at creation, so neither end needs a later SetNonBlocking; on failure the
  // outputs stay untouched.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) return false;
  *read_end = ends[0];
  *write_end = ends[1];
  return true;
}

int PollSockets(std::vector<PollEntry>& entries, int timeout_ms) {
  // Kept by the thread between calls: a listener polls a thousand sockets many times a second.
  thread_local std::vector<pollfd> fds;
  // Resets every entry, so no events remain from the previous call, while the vector's capacity is
  // reused.
  fds.assign(entries.size(), pollfd{});
  for (size_t i = 0; i < entries.size(); ++i) {
    fds[i].fd = entries[i].socket;
    // Errors and hang-ups need no request: poll reports them regardless of events.
    fds[i].events = static_cast<short>(POLLIN | (entries[i].want_write ? POLLOUT : 0));
  }
  const int ready = poll(fds.data(), fds.size(), timeout_ms);
  for (size_t i = 0; i < entries.size(); ++i) {
    // On a time-out or error every flag is cleared, so callers never see results of an earlier
    // wait.
    const short r = ready > 0 ? fds[i].revents : 0;
    // A hang-up counts as readable, so that the caller's next receive finds the end of the stream.
    entries[i].readable = r & (POLLIN | POLLHUP);
    entries[i].writable = r & POLLOUT;
    entries[i].failed = r & (POLLERR | POLLNVAL);
  }
  return ready;
}

}  // namespace platform
