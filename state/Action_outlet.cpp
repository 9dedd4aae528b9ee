// The writer outlet and the test interceptor; the routing itself is the connection registry's
// (Connection_routing.cpp).
#include "state/Action_outlet.h"

#include <mutex>

#include "state/Connections.h"

namespace state {
namespace {

std::mutex g_mutex;
std::shared_ptr<const ActionWriter> g_writer;
std::shared_ptr<const ActionInterceptor> g_interceptor;

std::shared_ptr<const ActionInterceptor> Interceptor() {
  std::lock_guard lock(g_mutex);
  return g_interceptor;
}

}  // namespace

void SetActionWriter(ActionWriter writer) {
  auto installed = writer ? std::make_shared<const ActionWriter>(std::move(writer)) : nullptr;
  std::lock_guard lock(g_mutex);
  g_writer = std::move(installed);
}

ActionWriter CurrentActionWriter() {
  std::lock_guard lock(g_mutex);
  return g_writer ? *g_writer : ActionWriter{};
}

void SetActionInterceptorForTests(ActionInterceptor interceptor) {
  auto installed = interceptor ? std::make_shared<const ActionInterceptor>(std::move(interceptor)) : nullptr;
  std::lock_guard lock(g_mutex);
  g_interceptor = std::move(installed);
}

void DeliverAction(const ConnRef& conn, const std::u16string& name, const std::u16string& result,
                   bool result_is_complete) {
  if (const auto interceptor = Interceptor()) {
    (*interceptor)(conn, name, result, result_is_complete);
    return;
  }
  RouteAction({conn}, name, result_is_complete ? result : u"{" + result + u"}");
}

void DeliverActionToConnections(const std::vector<ConnRef>& connections, const std::u16string& name,
                                const std::u16string& members) {
  if (connections.empty()) return;
  if (const auto interceptor = Interceptor()) {
    for (const auto& conn : connections) (*interceptor)(conn, name, members, false);
    return;
  }
  RouteAction(connections, name, u"{" + members + u"}");
}

}  // namespace state
