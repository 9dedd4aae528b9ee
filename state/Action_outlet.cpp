// The writer outlet; the routing itself is the connection registry's (Connection_routing.cpp).
#include "state/Action_outlet.h"

#include <mutex>

namespace state {
namespace {

std::mutex g_mutex;
std::shared_ptr<const ActionWriter> g_writer;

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

}  // namespace state
