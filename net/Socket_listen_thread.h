// The raw TCP listener on port 9751: length-prefixed messages in both directions, actions pushed as they happen.
#pragma once
#include <cstdint>

#include "net/Socket_utils.h"

namespace net {

inline constexpr uint16_t kTcpPort = 9751;

// True when port 9751 listens and its thread runs; else false after logging "SocketThreadStartError".
bool StartTcpListener();
// After core::StopFlag was raised: waits until the thread has ended.
void WaitTcpListener();
bool TcpListenerRunning();
// Closes the listener's clients (library unload).
void CloseTcpClients();

// The framing reader of the raw TCP listener: a 4-byte little-endian signed length, which may arrive in pieces.
int64_t FrameLengthPrefix(ClientState& client, const char* bytes, int64_t count);

}  // namespace net
