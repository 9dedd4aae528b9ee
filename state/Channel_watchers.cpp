// Channel watchers: channel name -> the watching virtual user's name, in ordinal order of channel names.
#include "state/Channel_watchers.h"

#include <map>

#include "state/Registry.h"

namespace state {
namespace {

using Watchers = std::map<std::u16string, std::u16string>;

Registry<Watchers>& ChannelWatchers() {
  static Registry<Watchers> registry(LockRank::kWatchers, u"ChannelsWatchersManipulationWarning",
                                     u"ChannelsWatchersManipulationError");
  return registry;
}

}  // namespace

void StartWatchersRegistry() {
  auto lock = ChannelWatchers().Lock();
  ChannelWatchers().data().clear();
}

void StopWatchersRegistry() {
  auto lock = ChannelWatchers().Lock();
  ChannelWatchers().data().clear();
}

void AddChannelWatcher(const std::u16string& watcher, const std::u16string& channel) {
  ChannelWatchers().Run(6000, [&](Watchers& watchers) { watchers.try_emplace(channel, watcher); });
}

bool IsChannelWatched(const std::u16string& channel) {
  return ChannelWatchers().Run(6001, [&](Watchers& watchers) { return watchers.count(channel) != 0; });
}

bool IsChannelWatcher(const std::u16string& user, const std::u16string& channel) {
  return ChannelWatchers().Run(6002, [&](Watchers& watchers) {
    const auto found = watchers.find(channel);
    return found != watchers.end() && found->second == user;
  });
}

bool RemoveChannelWatcher(const std::u16string& channel) {
  // Erasing by key allocates nothing and cannot fail; this operation has no failure of its own to log.
  auto lock = ChannelWatchers().Lock();
  return ChannelWatchers().data().erase(channel) != 0;
}

}  // namespace state
