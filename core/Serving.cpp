// The start and the stop of one run of serving, step by step.
#include "core/Serving.h"

#include "core/Cache_load.h"
#include "host/Cf_functions.h"
#include "net/Action_delivery.h"
#include "net/Cors.h"
#include "net/Listener.h"
#include "platform/Main_thread.h"
#include "state/Action_outlet.h"
#include "state/Connections.h"
#include "state/Disconnect_outlet.h"
#include "state/Registries.h"

namespace core {

net::ServingRules ServingRulesOf(const Settings& settings) {
  net::ServingRules rules;
  rules.allowed_origins = net::ParseAllowedOrigins(settings.allowed_origins);
  rules.trusted_proxies = settings.trusted_proxies;
  rules.metrics_allowed = settings.metrics_allowed;
  if (settings.max_sockets_per_address > 0)
    rules.max_sockets_per_address = static_cast<uint32_t>(settings.max_sockets_per_address);
  if (settings.unsent_total_bytes > 0) rules.unsent_total_bytes = static_cast<size_t>(settings.unsent_total_bytes);
  return rules;
}

state::ConnectionRules ConnectionRulesOf(const Settings& settings) {
  state::ConnectionRules rules;
  rules.limits = {static_cast<uint32_t>(settings.max_connections),
                  static_cast<uint32_t>(settings.max_connections_per_address)};
  rules.queue_limit = static_cast<size_t>(settings.http_queue_limit);
  rules.queue_bytes = static_cast<size_t>(settings.http_queue_bytes);
  rules.queues_total_bytes = static_cast<size_t>(settings.http_queues_total_bytes);
  return rules;
}

Serving::Serving(const Settings& settings)
    : rules_(std::make_shared<const net::ServingRules>(ServingRulesOf(settings))) {
  // The registries start empty, in this order, and stop in the same order.
  state::StartChatRegistries();
  running_ = Start(settings);
}

bool Serving::Start(const Settings& settings) {
  if (!FillCache()) return false;
  state::StartConnectionsRegistry(ConnectionRulesOf(settings));
  connections_started_ = true;
  state::SetActionWriter(net::OpenActionWrites);
  state::SetDisconnectOutlet([](const std::u16string& name) { host::DisconnectVirtualUser(name); });
  // The raw TCP listener first, then HTTP; when either cannot start, the destructor leaves nothing running or
  // bound, so that the next start can take both ports again.
  if (!net::StartTcpListener(rules_) || !net::StartHttpListener(rules_)) return false;
  // A closed tab's long-polling connection leaves within about a minute, not after the 300 s of idleness.
  sweep_timer_ = platform::StartTimer(state::kAbandonedSweepMs, [] { state::DeleteAbandonedConnections(); });
  return true;
}

Serving::~Serving() {
  if (sweep_timer_ != 0) platform::StopTimer(sweep_timer_);
  // Both loops stop; a thread that waits for the main thread meanwhile is served, since the wait keeps the main
  // thread's messages moving. They let the rules go.
  net::StopListeners();
  if (connections_started_) state::StopConnectionsRegistry();
  state::StopChatRegistries();
}

}  // namespace core
