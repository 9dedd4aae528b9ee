// Per-address socket counts, the time limits and the choice of whom to close for a newcomer.
#include "net/Connection_limits.h"

#include <algorithm>

#include "common/Collapsed_warnings.h"
#include "common/Logging.h"
#include "common/Metrics.h"
#include "common/Text_utils.h"
#include "net/Event_loop.h"
#include "net/Framing.h"
#include "net/Outbox.h"
#include "net/WebSocket_framing.h"

namespace net {
namespace {

bool InProgress(const ClientState& client) {
  return client.request_started_ms != 0;
}

bool HeldOpen(const SocketServer& server, const ClientState& client) {
  return server.held_open != nullptr && server.held_open(server, client);
}

bool RawTcp(const SocketServer& server) {
  return static_cast<Framing>(server.framing) == Framing::kLengthPrefix;
}

}  // namespace

bool AdmitAddress(SocketServer& server, const std::u16string& peer) {
  AddressCounts& counts = server.addresses;
  const auto found = counts.sockets.find(peer);
  const uint32_t held = found == counts.sockets.end() ? 0 : found->second;
  const ServingRules& rules = *server.rules;
  if (held < rules.max_sockets_per_address || IsTrustedProxy(peer, rules.trusted_proxies)) {
    if (counts.refusing) {
      common::NotifyCollapsedWarning(
          common::WarningKind::kClientRefused,
          common::FormatText(
              u"Порт %s: подключений сверх предела с одного адреса отклонено: %s",
              {common::IntToText(server.port), common::IntToText(static_cast<int64_t>(counts.refused))}));
      counts.refusing = false;
      counts.refused = 0;
    }
    return true;
  }
  ++counts.refused;
  common::metrics::CountSocketClose(common::metrics::SocketClose::kPerAddress);
  if (!counts.refusing) {
    counts.refusing = true;
    common::NotifyCollapsedWarning(
        common::WarningKind::kClientRefused,
        common::FormatText(u"Адрес %s держит наибольшее число подключений к порту %s (%s): новые закрываются",
                           {peer, common::IntToText(server.port), common::IntToText(rules.max_sockets_per_address)}));
  }
  return false;
}

void CountAddressSocket(SocketServer& server, const std::u16string& peer, int delta) {
  auto& sockets = server.addresses.sockets;
  if (delta > 0) {
    ++sockets[peer];
    return;
  }
  const auto found = sockets.find(peer);
  if (found == sockets.end()) return;
  if (found->second <= 1)
    sockets.erase(found);
  else
    --found->second;
}

void NoteRead(ClientState& client, int64_t now, bool was_in_progress, uint64_t completed_before) {
  client.last_read_ms = now;
  client.ping_sent_ms = 0;  // whatever arrived, the peer is alive
  // A WebSocket message is in progress from its first byte to its last frame: a fragmented one kept open by empty
  // continuation frames falls under the request time limit like a slow HTTP body.
  const WebSocketReader* frames = client.websocket.get();
  const bool in_progress =
      client.header_complete || !client.buffer.empty() ||
      (frames && !frames->finished && (frames->in_message || frames->in_payload || !frames->header.empty()));
  if (!in_progress)
    client.request_started_ms = 0;
  else if (!was_in_progress || client.requests_completed != completed_before)
    client.request_started_ms = now;  // a new request began in these bytes
}

std::vector<ClientIterator> ExpiredClients(SocketServer& server, int64_t now) {
  const TimeLimits& limits = server.limits;
  const bool raw_tcp = RawTcp(server);
  std::vector<ClientIterator> expired;
  for (auto it = server.clients.begin(); it != server.clients.end(); ++it) {
    ClientState& client = *it;
    const char16_t* reason = nullptr;
    bool protocol_may_hold = true;  // false: the reason stands whatever the protocol holds
    if (client.ping_sent_ms != 0) {
      // A keep-alive ping awaits its answer; anything that arrives clears it.
      if (now - client.ping_sent_ms <= limits.pong_ms) continue;
      reason = u"нет ответа на ping";
      protocol_may_hold = false;
    } else if (InProgress(client)) {
      if (now - client.request_started_ms > limits.request_ms) reason = u"запрос не получен целиком вовремя";
    } else if (raw_tcp && client.requests_completed == 0) {
      if (now - client.accepted_ms > limits.first_message_ms) reason = u"первое сообщение не получено вовремя";
    } else if (client.websocket && now - client.last_read_ms >= limits.ping_ms && HeldOpen(server, client)) {
      // A WebSocket client that the protocol holds (it has a logical connection) is never closed for silence
      // alone: it is pinged, and closed only when its answer does not come.
      SendFramedToSocket(client.socket, WebSocketFrame(kOpPing, {}));
      client.ping_sent_ms = now;
      continue;
    } else if (now - client.last_read_ms > limits.idle_ms) {
      reason = u"соединение простаивает";
    }
    // Whether the protocol holds the client is asked last: it takes the registry's lock.
    if (reason == nullptr || (protocol_may_hold && HeldOpen(server, client))) continue;
    common::NotifyCollapsedWarning(
        common::WarningKind::kClientTimedOut,
        common::FormatText(u"Клиент %s закрыт по времени: %s", {client.peer_address, reason}));
    common::metrics::CountSocketClose(common::metrics::SocketClose::kTimeLimit);
    expired.push_back(it);
  }
  return expired;
}

std::optional<ClientIterator> IdlestClient(SocketServer& server) {
  std::vector<ClientIterator> idle;
  for (auto it = server.clients.begin(); it != server.clients.end(); ++it)
    if (!InProgress(*it)) idle.push_back(it);
  std::sort(idle.begin(), idle.end(),
            [](const ClientIterator& a, const ClientIterator& b) { return a->last_read_ms < b->last_read_ms; });
  for (const ClientIterator& it : idle)
    if (!HeldOpen(server, *it)) return it;
  return std::nullopt;
}

std::optional<ClientIterator> ClientOfTheLargestAddress(SocketServer& server, const std::u16string& newcomer) {
  // Counted by the client's address: the peer, or for a trusted proxy's socket the client it named once a request
  // said so. Only when the table is full: a pass over it then costs less than the accept it decides.
  const std::u16string& trusted = server.rules->trusted_proxies;
  std::unordered_map<std::u16string, uint32_t> held;
  for (const ClientState& client : server.clients)
    if (!IsTrustedProxy(client.address, trusted)) ++held[client.address];
  const auto own = IsTrustedProxy(newcomer, trusted) ? held.end() : held.find(newcomer);
  const uint32_t newcomer_would_hold = (own == held.end() ? 0 : own->second) + 1;
  const std::u16string* largest = nullptr;
  uint32_t most = 0;
  for (const auto& [address, count] : held)
    if (count > most) {
      most = count;
      largest = &address;
    }
  if (!largest || most <= newcomer_would_hold) return std::nullopt;
  std::optional<ClientIterator> idlest;
  for (auto it = server.clients.begin(); it != server.clients.end(); ++it)
    if (it->address == *largest && (!idlest || it->last_read_ms < (*idlest)->last_read_ms)) idlest = it;
  return idlest;
}

}  // namespace net
