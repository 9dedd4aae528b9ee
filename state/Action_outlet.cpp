#include "state/Action_outlet.h"

#include <memory>
#include <mutex>

namespace state {
namespace {

std::mutex g_mutex;
std::shared_ptr<const ActionSender> g_sender;
std::shared_ptr<const ActionFanOut> g_fan_out;

}  // namespace

void SetActionSender(ActionSender sender) {
  auto installed = sender ? std::make_shared<const ActionSender>(std::move(sender)) : nullptr;
  std::lock_guard lock(g_mutex);
  g_sender = std::move(installed);
}

void SetActionFanOut(ActionFanOut fan_out) {
  auto installed = fan_out ? std::make_shared<const ActionFanOut>(std::move(fan_out)) : nullptr;
  std::lock_guard lock(g_mutex);
  g_fan_out = std::move(installed);
}

void DeliverAction(const ConnRef& conn, const std::u16string& name, const std::u16string& result,
                   bool result_is_complete) {
  std::shared_ptr<const ActionSender> sender;
  {
    std::lock_guard lock(g_mutex);
    sender = g_sender;
  }
  if (sender) (*sender)(conn, name, result, result_is_complete);
}

void DeliverActionToConnections(const std::vector<ConnRef>& connections, const std::u16string& name,
                                const std::u16string& members) {
  if (connections.empty()) return;
  std::shared_ptr<const ActionFanOut> fan_out;
  {
    std::lock_guard lock(g_mutex);
    fan_out = g_fan_out;
  }
  if (fan_out) {
    (*fan_out)(connections, name, members);
    return;
  }
  for (const auto& conn : connections) DeliverAction(conn, name, members, false);
}

}  // namespace state
