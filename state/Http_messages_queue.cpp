// Actions queued for HTTP clients: conn_id -> the action texts in the order queued, at most the limit of them.
#include "state/Http_messages_queue.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "common/Text_utils.h"
#include "state/Registry_log.h"

namespace state {
namespace {

struct Entry {
  std::deque<std::u16string> actions;
  bool overflow_reported = false;
};

struct Registry {
  std::recursive_mutex lock;
  std::unordered_map<std::u16string, Entry> entries;
};

Registry& Queue() {
  static Registry* registry = new Registry;
  return *registry;
}

std::atomic<size_t> g_limit{kDefaultHttpQueueLimit};

constexpr char16_t kWarningKey[] = u"HTTPMessagesManipulationWarning";

void LogFailure(int32_t code) {
  LogRegistryFailure(code, kWarningKey, u"HTTPMessagesManipulationError");
}

}  // namespace

void StartHttpActionQueue() {
  // Nothing to ready: the map lives as long as the process, and what the stop queued stays for the clients.
}

void StopHttpActionQueue() {
  std::lock_guard lock(Queue().lock);
  Queue().entries.clear();
}

void SetHttpQueueLimit(size_t limit) {
  g_limit = limit < 1 ? 1 : limit;
}

size_t HttpQueueLimit() {
  return g_limit;
}

void QueueHttpAction(const std::u16string& conn_id, const std::u16string& action) {
  size_t dropped_at = 0;  // the limit, when this call began an overflow
  try {
    Registry& registry = Queue();
    std::lock_guard lock(registry.lock);
    Entry& entry = registry.entries[conn_id];
    entry.actions.push_back(action);
    const size_t limit = g_limit;
    if (entry.actions.size() > limit) {
      while (entry.actions.size() > limit) entry.actions.pop_front();
      // One warning per overflow: the flag is cleared with the entry when the client takes its actions.
      if (!entry.overflow_reported) {
        entry.overflow_reported = true;
        dropped_at = limit;
      }
    }
  } catch (...) {
    LogFailure(7000);
    return;
  }
  if (dropped_at != 0) {
    LogRegistryWarning(7000, kWarningKey,
                       common::FormatText(u"Очередь действий HTTP-соединения превысила %s, самые старые действия "
                                          u"удаляются",
                                          {common::IntToText(static_cast<int64_t>(dropped_at))}));
  }
}

std::u16string TakeHttpActions(const std::u16string& conn_id) {
  std::u16string taken;
  try {
    Registry& registry = Queue();
    std::lock_guard lock(registry.lock);
    const auto found = registry.entries.find(conn_id);
    if (found == registry.entries.end()) return taken;
    size_t length = 2;
    for (const auto& action : found->second.actions) length += action.size() + 1;
    taken.reserve(length);
    taken += u'[';
    bool first = true;
    for (const auto& action : found->second.actions) {
      if (!first) taken += u',';
      taken += action;
      first = false;
    }
    taken += u']';
    registry.entries.erase(found);
  } catch (...) {
    LogFailure(7001);
  }
  return taken;
}

void DropHttpActions(const std::u16string& conn_id) {
  try {
    std::lock_guard lock(Queue().lock);
    Queue().entries.erase(conn_id);
  } catch (...) {
    LogFailure(7001);
  }
}

}  // namespace state
