// What the HTTP listener does with a request head before its body: a CORS preflight is answered, a page of an
// origin that is not allowed is refused, a WebSocket upgrade is carried out; anything else goes on as a
// JSON-RPC request, whose reply carries the CORS headers of its allowed origin.
#pragma once
#include <string>

#include "net/Client.h"
#include "net/Framing.h"
#include "net/Serving_rules.h"

namespace net {

enum class HeadAnswer {
  kCarryOn,   // an ordinary request: its body follows
  kAnswered,  // answered from the head alone; the next request follows
  kUpgraded,  // the socket speaks WebSocket from the next byte on
  kClosing,   // answered with a refusal; the socket is closed once it is written
};

// Called once the client's header block is read (client.head filled), under the listener's rules.
HeadAnswer AnswerRequestHead(const ServingRules& rules, ClientState& client);

// How long a socket whose last reply is written waits for its peer to close.
inline constexpr int64_t kCloseLingerMs = 2000;
// For a client whose last output is written: shuts its sending side the first time, then tells whether it may
// stay until its peer closes or kCloseLingerMs have passed.
bool LingerBeforeClose(ClientState& client);

// A reply as it goes to the client: FrameMessage, with the CORS headers when the request came from a page of an
// allowed origin.
std::string FrameReply(const ServingRules& rules, const ClientState& client, const std::u16string& text,
                       Framing framing);

}  // namespace net
