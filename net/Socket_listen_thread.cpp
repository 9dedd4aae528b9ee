// The raw TCP listener and its framing: each message is a 4-byte little-endian signed byte count, then the bytes.
#include "net/Socket_listen_thread.h"

#include <algorithm>

namespace net {
namespace {

// One static ListenerThread serves all the functions below. Starting it stores the port and
// framing reader in its server before StartListener runs. The server's loop then hands received
// bytes to the reader until four have gathered and the body length is known.
ListenerThread& Tcp() {
  static ListenerThread listener;
  return listener;
}

}  // namespace

int64_t FrameLengthPrefix(ClientState& client, const char* bytes, int64_t count) {
  // With 1 byte buffered and 10 offered, 3 are taken; the other 7 stay with the caller as body.
  const int64_t need = 4 - static_cast<int64_t>(client.buffer.size());
  const int64_t take = std::clamp<int64_t>(count, 0, need);
  client.buffer.append(bytes, static_cast<size_t>(take));
  if (client.buffer.size() == 4) {
    const auto byte = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(client.buffer[i])); };
    const uint32_t raw = byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
    // 05 01 00 00 gives 261; FF FF FF FF gives -1, for which the loop closes the client.
    client.expected = static_cast<int32_t>(raw);
    client.header_complete = true;
  }
  return take;
}

bool StartTcpListener() {
  ListenerThread& listener = Tcp();
  listener.server.port = kTcpPort;
  listener.server.raw_tcp = true;
  listener.server.framing_reader = FrameLengthPrefix;
  return StartListener(listener, u"SocketThreadStartError");
}

void WaitTcpListener() {
  WaitListenerStopped(Tcp());
}
bool TcpListenerRunning() {
  return !Tcp().finished;
}
void CloseTcpClients() {
  CloseAllClients(Tcp().server);
}

}  // namespace net
