#include "state/Action_outlet.h"

#include <memory>
#include <mutex>

namespace state {
namespace {

std::mutex g_mutex;
std::shared_ptr<const ActionSender> g_sender;

}  // namespace

void SetActionSender(ActionSender sender) {
  auto installed = sender ? std::make_shared<const ActionSender>(std::move(sender)) : nullptr;
  std::lock_guard lock(g_mutex);
  g_sender = std::move(installed);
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

}  // namespace state
