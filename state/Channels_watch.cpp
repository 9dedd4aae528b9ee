// Channel watchers: channel name -> the watching virtual user's name, in ordinal order of channel names.
#include "state/Channels_watch.h"

#include <map>
#include <mutex>

#include "state/Registry_log.h"

namespace state {
namespace {

struct Registry {
  std::recursive_mutex lock;
  std::map<std::u16string, std::u16string> watchers;
};

Registry& Watchers() {
  // Allocated once and not deleted, so the lock and the map stay usable even while other static
  // objects are being destroyed at exit.
  static Registry* registry = new Registry;
  return *registry;
}

void LogFailure(int32_t code) {
  LogRegistryFailure(code, u"ChannelsWatchersManipulationWarning", u"ChannelsWatchersManipulationError");
}

}  // namespace

void StartWatchersRegistry() {
  std::lock_guard lock(Watchers().lock);
  Watchers().watchers.clear();
}

void StopWatchersRegistry() {
  std::lock_guard lock(Watchers().lock);
  Watchers().watchers.clear();
}

void AddChannelWatcher(const std::u16string& watcher, const std::u16string& channel) {
  try {
    std::lock_guard lock(Watchers().lock);
    // try_emplace does nothing when the key exists: after "x" is recorded for a channel, adding
    // "y" for it leaves "x" until RemoveChannelWatcher is called.
    Watchers().watchers.try_emplace(channel, watcher);
  } catch (...) {
    LogFailure(6000);
  }
}

bool IsChannelWatched(const std::u16string& channel) {
  try {
    std::lock_guard lock(Watchers().lock);
    return Watchers().watchers.count(channel) != 0;
  } catch (...) {
    LogFailure(6001);
  }
  // A failure gives the same answer as a channel without a watcher; only the log tells them apart.
  return false;
}

bool IsChannelWatcher(const std::u16string& user, const std::u16string& channel) {
  try {
    std::lock_guard lock(Watchers().lock);
    const auto found = Watchers().watchers.find(channel);
    // The end test must come first, as an unwatched channel has no entry to compare. Names are
    // compared exactly, case included.
    return found != Watchers().watchers.end() && found->second == user;
  } catch (...) {
    LogFailure(6002);
  }
  return false;
}

bool RemoveChannelWatcher(const std::u16string& channel) {
  try {
    std::lock_guard lock(Watchers().lock);
    // erase returns the number of entries removed, 0 or 1 here, so a second call for the same
    // channel answers false.
    return Watchers().watchers.erase(channel) != 0;
  } catch (...) {
    // Logs nothing of its own.
  }
  return false;
}

}  // namespace state
