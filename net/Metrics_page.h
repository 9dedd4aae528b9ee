// GET /metrics on the HTTP port: the plug-in's figures in the Prometheus text format, for the operator's
// monitoring. Answered only to the addresses the operator listed, and never to a page in a browser.
#pragma once
#include <string>

#include "net/Client.h"
#include "net/Serving_rules.h"

namespace net {

// Whether the request head asks for the metrics (GET /metrics, the query ignored).
bool IsMetricsRequest(const ClientState& client);
// The whole HTTP reply to such a request: the page for an address of the rules' metrics_allowed without Origin,
// else 404 (with none allowed, like any path the listener does not know).
std::string MetricsReply(const ServingRules& rules, const ClientState& client);

// The page itself (UTF-8 text in the exposition format 0.0.4); the budgets it shows are those of the rules.
std::string RenderMetrics(const ServingRules& rules);

}  // namespace net
