// TCP sockets (Winsock / BSD) behind one small interface. Errors are system codes that SystemErrorText can name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

#ifdef _WIN32
using SocketHandle = uintptr_t;
#else
using SocketHandle = int;
#endif
extern const SocketHandle kInvalidSocket;

// Winsock start-up; a no-op elsewhere. Safe to call more than once.
bool InitSockets();
uint32_t LastSocketError();

// The step of ListenTcp that failed.
enum class ListenStep { kNone, kCreate, kBind, kListen };
// A listening IPv4 socket on the port (all interfaces, or 127.0.0.1 only); kInvalidSocket and *error on failure,
// with the failed step in *failed_step when asked. The socket of a failed step is closed.
SocketHandle ListenTcp(uint16_t port, bool loopback_only, uint32_t* error, ListenStep* failed_step = nullptr);
// Accepts one pending client; kInvalidSocket when none could be accepted (error in *error). *peer_ip gets the
// client's IPv4 address in dotted form, empty when it cannot be read.
SocketHandle AcceptClient(SocketHandle listener, std::string* peer_ip, uint32_t* error);
// Connects to host:port (IPv4 dotted address); blocking.
SocketHandle ConnectTcp(const std::string& ipv4, uint16_t port, uint32_t* error);

bool SetNonBlocking(SocketHandle socket, bool non_blocking);
bool SetNoDelay(SocketHandle socket);

// recv/send: the count moved, 0 on an orderly close (recv), -1 on error (LastSocketError; WouldBlock tells).
long ReceiveSome(SocketHandle socket, char* buffer, size_t size);
long SendSome(SocketHandle socket, const char* data, size_t size);
bool SendAllBlocking(SocketHandle socket, const char* data, size_t size);
bool WouldBlock(uint32_t error);
// False (with LastSocketError) when the system refused to close it.
bool CloseSocket(SocketHandle socket);
// Ends the sending direction (the peer reads the end of the stream) while the socket can still receive.
bool ShutdownSending(SocketHandle socket);
// The local port a socket is bound to; 0 when it cannot be read.
uint16_t LocalPort(SocketHandle socket);
// The socket's pending error (SO_ERROR), which reading it clears; 0 when none.
uint32_t PendingSocketError(SocketHandle socket);
// Two connected stream sockets, for waking a thread that waits in PollSockets: a byte written to one end makes
// the other readable. Both ends are non-blocking.
bool CreateWakePair(SocketHandle* read_end, SocketHandle* write_end);

// Waits up to timeout_ms for any of the sockets to become readable (or writable, for those marked so).
// Returns the number ready (-1 on error); the flags tell which.
struct PollEntry {
  SocketHandle socket;
  bool want_write;
  bool readable;
  bool writable;
  bool failed;  // error or hang-up reported
};
int PollSockets(std::vector<PollEntry>& entries, int timeout_ms);

}  // namespace platform
