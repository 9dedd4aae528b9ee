// Preflights, origin refusals and the upgrade, decided from the request head.
#include "net/Browser_requests.h"

#include "net/Cors.h"
#include "net/Framing.h"
#include "net/Metrics_page.h"
#include "net/Outbox.h"
#include "net/WebSocket.h"
#include "platform/Clock.h"

namespace net {
namespace {

bool AllowedOriginOf(const ServingRules& rules, const ClientState& client) {
  return client.head.has_origin && OriginCheckActive(rules) && IsAllowedOrigin(rules, client.head.origin);
}

// With no allowed origins set: whether the page is the site's own. The scheme is http as the request reached us,
// unless a trusted proxy states the one its client used.
bool OwnPage(const ServingRules& rules, const ClientState& client) {
  const RequestHead& head = client.head;
  const bool proxied = !head.forwarded_proto.empty() && IsTrustedProxy(client.peer_address, rules.trusted_proxies);
  return IsSameOrigin(head.origin, head.host, proxied ? std::u16string_view(head.forwarded_proto) : u"http");
}

HeadAnswer RefuseOrigin(ClientState& client) {
  SendFramedToSocket(client.socket, ForbiddenOriginReply());
  client.close_after_output = true;
  return HeadAnswer::kClosing;
}

}  // namespace

HeadAnswer AnswerRequestHead(const ServingRules& rules, ClientState& client) {
  const RequestHead& head = client.head;
  // The operator's monitoring, decided before any browser rule: it answers 404 to a page whatever its origin.
  if (IsMetricsRequest(client)) {
    SendFramedToSocket(client.socket, MetricsReply(rules, client));
    if (client.expected > 0) {  // a GET has no body; one announced anyway would be read as the next request
      client.close_after_output = true;
      return HeadAnswer::kClosing;
    }
    return HeadAnswer::kAnswered;
  }
  const bool checking = OriginCheckActive(rules);
  const bool allowed = AllowedOriginOf(rules, client);
  // A page's origin is known only while a request is read; a reply written later (a parked get_actions) finds it
  // here.
  if (checking) SetReplyCorsLines(client, allowed ? CorsHeaderLines(head.origin) : std::string());
  // A page of another site is refused whatever it asks: browsers send Origin with every upgrade and every POST, so
  // without allowed origins only the site's own pages are served (no other website drives a visitor's chat).
  const bool refused = head.has_origin && (checking ? !allowed : !OwnPage(rules, client));
  if (head.websocket_upgrade) {
    if (refused) return RefuseOrigin(client);
    return UpgradeToWebSocket(client) ? HeadAnswer::kUpgraded : HeadAnswer::kClosing;
  }
  // Without allowed origins a preflight is what it always was: a request without a body.
  if (head.method == u"OPTIONS" && checking) {
    if (!allowed) return RefuseOrigin(client);
    SendFramedToSocket(client.socket, PreflightReply(head.origin));
    // A preflight has no body; one announced anyway would be read as the next request.
    if (client.expected > 0) {
      client.close_after_output = true;
      return HeadAnswer::kClosing;
    }
    return HeadAnswer::kAnswered;
  }
  if (refused) return RefuseOrigin(client);
  return HeadAnswer::kCarryOn;
}

bool LingerBeforeClose(ClientState& client) {
  const int64_t now = platform::MonotonicMilliseconds();
  if (client.closing_deadline_ms == 0) {
    client.closing_deadline_ms = now + kCloseLingerMs;
    return platform::ShutdownSending(client.socket);
  }
  return now < client.closing_deadline_ms;
}

std::string FrameReply(const ServingRules& rules, const ClientState& client, const std::u16string& text,
                       Framing framing) {
  std::string framed = FrameMessage(text, framing);
  if (framing == Framing::kHttp && AllowedOriginOf(rules, client))
    framed = WithHeaderLines(framed, CorsHeaderLines(client.head.origin));
  return framed;
}

}  // namespace net
