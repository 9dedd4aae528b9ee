// GET /metrics on the HTTP port: the plug-in's figures in the Prometheus text format, for the operator's
// monitoring. Answered only to the addresses the operator listed, and never to a page in a browser.
#pragma once
#include <string>

#include "net/Client.h"

namespace net {

// The addresses that may read the metrics (comma-separated IPv4, as TrustedProxies); empty: none, and the path
// answers 404 like any path the listener does not know.
void SetMetricsAllowed(const std::u16string& list);

// Whether the request head asks for the metrics (GET /metrics, the query ignored).
bool IsMetricsRequest(const ClientState& client);
// The whole HTTP reply to such a request: the page for an allowed address without Origin, else 404.
std::string MetricsReply(const ClientState& client);

// The page itself (UTF-8 text in the exposition format 0.0.4).
std::string RenderMetrics();

}  // namespace net
