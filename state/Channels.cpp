// The channels: a list in the order added and, per name, that name's records in the same order. SetChannel can
// rename a record, which moves it between name buckets.
#include "state/Channels.h"

#include <cstdint>
#include <map>
#include <unordered_map>

#include "state/List_versions.h"
#include "state/Registry.h"

namespace state {

// Guarded by the channels lock.
struct ChannelSlot {
  Channel record;
  // Set once, under the lock, when the channel is added. SetChannel does not change it, so a
  // renamed channel keeps its age and sorts by it in its new bucket.
  uint64_t sequence = 0;
  // Set by Clear. Callers may hold a reference longer than the list holds the channel, so the mark
  // has to live in the slot itself.
  bool removed = false;
};

namespace {

struct ChannelsData {
  std::vector<ChannelRef> list;
  // The inner map is ordered by sequence, so its first entry is the oldest channel of that name.
  std::unordered_map<std::u16string, std::map<uint64_t, ChannelRef>> by_name;
  // Clear leaves this alone, so numbers go on rising across a stop and a new start.
  uint64_t next_sequence = 1;
};

Registry<ChannelsData>& Channels() {
  static Registry<ChannelsData> registry(LockRank::kChannels, u"ChannelsManipulationWarning",
                                         u"ChannelsManipulationError");
  return registry;
}

// Marks every slot before the containers let go of it; after that the registry could no longer
// reach slots that only callers still hold. Call with the lock held.
void Clear(ChannelsData& channels) {
  for (auto& channel : channels.list) channel->removed = true;
  channels.list.clear();
  channels.by_name.clear();
}

ChannelRef FindFirst(ChannelsData& channels, const std::u16string& name) {
  const auto bucket = channels.by_name.find(name);
  // An empty bucket counts as no channel: by_name[name] creates the bucket before the emplace, so
  // an emplace that throws can leave one behind.
  if (bucket == channels.by_name.end() || bucket->second.empty()) return nullptr;
  return bucket->second.begin()->second;
}

}  // namespace

void StartChannelsRegistry() {
  auto lock = Channels().Lock();
  ChannelsListChanged();
  Clear(Channels().data());
}

void StopChannelsRegistry() {
  auto lock = Channels().Lock();
  ChannelsListChanged();
  Clear(Channels().data());
}

void AddChannel(const std::u16string& name, uint32_t users_online, const std::u16string& topic, bool visible) {
  // The slot is allocated and filled before the lock is taken, which keeps the string copies out
  // of the locked part.
  Channels().Guard(3000, [&] {
    auto channel = std::make_shared<ChannelSlot>();
    channel->record.name = name;
    channel->record.topic = topic;
    channel->record.users_online = users_online;
    channel->record.visible = visible;
    auto lock = Channels().Lock();
    ChannelsData& channels = Channels().data();
    ChannelsListChanged();
    channel->sequence = channels.next_sequence++;
    channels.list.push_back(channel);
    try {
      const uint64_t sequence = channel->sequence;
      // The reference can be moved here because the list already holds its own copy of it.
      channels.by_name[name].emplace(sequence, std::move(channel));
    } catch (...) {
      // Undone so that no index holds half an entry; the failure goes on to the skeleton, which logs it.
      channels.list.pop_back();
      throw;
    }
  });
}

ChannelRef SearchChannel(const std::u16string& name) {
  return Channels().Run(3002, [&](ChannelsData& channels) { return FindFirst(channels, name); });
}

// The answer holds only for the moment of the call, since the lock is released on return.
// GetChannel makes the same check and the copy under one lock.
bool ChannelExists(const ChannelRef& channel) {
  auto lock = Channels().Lock();
  return Live(channel);
}

Channel GetChannel(const ChannelRef& channel) {
  auto lock = Channels().Lock();
  if (Live(channel)) return channel->record;
  return {};
}

void SetChannel(const ChannelRef& channel, const Channel& record) {
  Channels().Run(3001, [&](ChannelsData& channels) {
    if (!Live(channel)) return;
    ChannelsListChanged();
    if (record.name != channel->record.name) {
      // The new entry goes in before the old one comes out, so a failed insertion leaves the
      // channel findable under its old name. With "a" as 1 and "b" as 2, renaming "a" to "b" gives
      // bucket "b" the keys 1 and 2, and a search for "b" now answers channel 1.
      channels.by_name[record.name].emplace(channel->sequence, channel);
      // Looked up only after the insertion above, which may rehash by_name and invalidate
      // iterators.
      const auto old_bucket = channels.by_name.find(channel->record.name);
      if (old_bucket != channels.by_name.end()) {
        old_bucket->second.erase(channel->sequence);
        if (old_bucket->second.empty()) channels.by_name.erase(old_bucket);
      }
    }
    // Comes last because the steps above still need the old name to find the old bucket.
    channel->record = record;
  });
}

void SetChannelTopic(const std::u16string& name, const std::u16string& topic, const std::u16string& topic_author,
                     int32_t topic_time) {
  Channels().Run(3003, [&](ChannelsData& channels) {
    const ChannelRef channel = FindFirst(channels, name);
    if (!channel) return;
    ChannelsListChanged();
    channel->record.topic = topic;
    channel->record.topic_author = topic_author;
    channel->record.topic_time = topic_time;
  });
}

void SetChannelUsersOnline(const std::u16string& name, uint32_t users_online) {
  Channels().Run(3005, [&](ChannelsData& channels) {
    const ChannelRef channel = FindFirst(channels, name);
    if (!channel) return;
    ChannelsListChanged();
    channel->record.users_online = users_online;
  });
}

// The copies are made under one lock, so the result is a single consistent state in the order
// added, duplicate names included.
ChannelsList GetAllChannels() {
  // What was copied before a failure is answered.
  ChannelsList all;
  Channels().Run(3004, [&](ChannelsData& channels) {
    all.reserve(channels.list.size());
    for (auto& channel : channels.list) all.push_back(channel->record);
  });
  return all;
}

}  // namespace state
