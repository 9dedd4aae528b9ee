// Winsock on Windows; waiting uses select with the large FD_SETSIZE the build sets.
// The Windows headers need this order.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>

#include "platform/Socket.h"

namespace platform {

const SocketHandle kInvalidSocket = INVALID_SOCKET;

bool InitSockets() {
  static const bool ok = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

uint32_t LastSocketError() {
  return static_cast<uint32_t>(WSAGetLastError());
}

SocketHandle ListenTcp(uint16_t port, bool loopback_only, uint32_t* error, ListenStep* failed_step) {
  InitSockets();
  if (failed_step) *failed_step = ListenStep::kNone;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    if (error) *error = LastSocketError();
    if (failed_step) *failed_step = ListenStep::kCreate;
    return kInvalidSocket;
  }
  // Exclusive use: a second server on the same port must fail, as a real bind conflict does.
  const BOOL exclusive = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
  const bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!bound || listen(s, SOMAXCONN) != 0) {
    if (error) *error = LastSocketError();
    if (failed_step) *failed_step = bound ? ListenStep::kListen : ListenStep::kBind;
    closesocket(s);
    return kInvalidSocket;
  }
  return s;
}

SocketHandle AcceptClient(SocketHandle listener, std::string* peer_ip, uint32_t* error) {
  sockaddr_in address{};
  int length = sizeof address;
  SOCKET s = accept(listener, reinterpret_cast<sockaddr*>(&address), &length);
  if (s == INVALID_SOCKET) {
    if (error) *error = LastSocketError();
    return kInvalidSocket;
  }
  if (peer_ip) {
    peer_ip->clear();
    char text[INET_ADDRSTRLEN] = {};
    if (address.sin_family == AF_INET && inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) *peer_ip = text;
  }
  return s;
}

SocketHandle ConnectTcp(const std::string& ipv4, uint16_t port, uint32_t* error) {
  InitSockets();
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    if (error) *error = LastSocketError();
    return kInvalidSocket;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (error) *error = LastSocketError();
    closesocket(s);
    return kInvalidSocket;
  }
  return s;
}

bool SetNonBlocking(SocketHandle socket, bool non_blocking) {
  u_long mode = non_blocking ? 1 : 0;
  return ioctlsocket(socket, FIONBIO, &mode) == 0;
}

bool SetNoDelay(SocketHandle socket) {
  const BOOL one = TRUE;
  return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one) == 0;
}

long ReceiveSome(SocketHandle socket, char* buffer, size_t size) {
  return recv(socket, buffer, static_cast<int>(size), 0);
}

long SendSome(SocketHandle socket, const char* data, size_t size) {
  return send(socket, data, static_cast<int>(size), 0);
}

bool SendAllBlocking(SocketHandle socket, const char* data, size_t size) {
  while (size > 0) {
    const long sent = SendSome(socket, data, size);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool WouldBlock(uint32_t error) {
  return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

bool CloseSocket(SocketHandle socket) {
  if (socket == INVALID_SOCKET) return true;
  return closesocket(socket) == 0;
}

bool ShutdownSending(SocketHandle socket) {
  return shutdown(socket, SD_SEND) == 0;
}

uint16_t LocalPort(SocketHandle socket) {
  sockaddr_in address{};
  int length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

uint32_t PendingSocketError(SocketHandle socket) {
  int code = 0;
  int length = sizeof code;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) != 0) return LastSocketError();
  return static_cast<uint32_t>(code);
}

bool CreateWakePair(SocketHandle* read_end, SocketHandle* write_end) {
  // Windows has no socketpair: a loopback connection made through a short-lived listener does the same.
  uint32_t error = 0;
  SOCKET listener = ListenTcp(0, true, &error);
  if (listener == INVALID_SOCKET) return false;
  sockaddr_in address{};
  int length = sizeof address;
  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (client != INVALID_SOCKET && connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      server = accept(listener, nullptr, nullptr);
    }
  }
  closesocket(listener);
  if (server == INVALID_SOCKET) {
    if (client != INVALID_SOCKET) closesocket(client);
    return false;
  }
  SetNonBlocking(server, true);
  SetNonBlocking(client, true);
  SetNoDelay(client);
  *read_end = server;
  *write_end = client;
  return true;
}

namespace {

// An fd_set is a count and an array. FD_SET searches the whole array for the socket before adding it, and
// FD_ISSET searches it again: quadratic for a thousand clients on every pass. The entries hold each socket once,
// so they are added directly, and the sets that select returns are sorted in place once and searched by halves.
void AddToSet(fd_set& set, SOCKET socket) {
  set.fd_array[set.fd_count++] = socket;
}

void Sort(fd_set& set) {
  std::sort(set.fd_array, set.fd_array + set.fd_count);
}

bool Contains(const fd_set& sorted, SocketHandle socket) {
  return std::binary_search(sorted.fd_array, sorted.fd_array + sorted.fd_count, static_cast<SOCKET>(socket));
}

}  // namespace

int PollSockets(std::vector<PollEntry>& entries, int timeout_ms) {
  // select holds at most FD_SETSIZE sockets per set; the build raises it well above the client limit.
  fd_set read_set, write_set, error_set;
  read_set.fd_count = write_set.fd_count = error_set.fd_count = 0;
  const size_t count = entries.size() < FD_SETSIZE ? entries.size() : FD_SETSIZE;
  for (size_t i = 0; i < count; ++i) {
    AddToSet(read_set, entries[i].socket);
    AddToSet(error_set, entries[i].socket);
    if (entries[i].want_write) AddToSet(write_set, entries[i].socket);
  }
  const bool any_write = write_set.fd_count > 0;
  timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  int ready;
  if (count == 0) {
    Sleep(static_cast<DWORD>(timeout_ms));
    ready = 0;
  } else {
    ready = select(0, &read_set, any_write ? &write_set : nullptr, &error_set, timeout_ms < 0 ? nullptr : &timeout);
  }
  // select leaves only the ready sockets in each set (none when nothing is ready or it failed).
  if (ready <= 0) read_set.fd_count = write_set.fd_count = error_set.fd_count = 0;
  if (!any_write) write_set.fd_count = 0;
  Sort(read_set);
  Sort(write_set);
  Sort(error_set);
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].readable = Contains(read_set, entries[i].socket);
    entries[i].writable = Contains(write_set, entries[i].socket);
    entries[i].failed = Contains(error_set, entries[i].socket);
  }
  return ready;
}

}  // namespace platform
