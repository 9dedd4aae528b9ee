// The channels: a list in the order added and, per name, that name's records in the same order. SetChannel can
// rename a record, which moves it between name buckets.
#include "state/Channels.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>

#include "state/Registry_log.h"

namespace state {

// Guarded by the channels lock.
struct ChannelSlot {
  Channel record;
  uint64_t sequence = 0;
  bool removed = false;
};

namespace {

struct Registry {
  std::recursive_mutex lock;
  std::vector<ChannelRef> list;
  std::unordered_map<std::u16string, std::map<uint64_t, ChannelRef>> by_name;
  uint64_t next_sequence = 1;
};

Registry& Channels() {
  static Registry* registry = new Registry;
  return *registry;
}

void LogFailure(int32_t code) {
  LogRegistryFailure(code, u"ChannelsManipulationWarning", u"ChannelsManipulationError");
}

bool Live(const ChannelRef& channel) {
  return channel && !channel->removed;
}

void Clear(Registry& registry) {
  for (auto& channel : registry.list) channel->removed = true;
  registry.list.clear();
  registry.by_name.clear();
}

ChannelRef FindFirst(Registry& registry, const std::u16string& name) {
  const auto bucket = registry.by_name.find(name);
  if (bucket == registry.by_name.end() || bucket->second.empty()) return nullptr;
  return bucket->second.begin()->second;
}

}  // namespace

void StartChannelsRegistry() {
  std::lock_guard lock(Channels().lock);
  Clear(Channels());
}

void StopChannelsRegistry() {
  std::lock_guard lock(Channels().lock);
  Clear(Channels());
}

void AddChannel(const std::u16string& name, uint32_t users_online, const std::u16string& topic, bool visible) {
  try {
    Registry& registry = Channels();
    auto channel = std::make_shared<ChannelSlot>();
    channel->record.name = name;
    channel->record.topic = topic;
    channel->record.users_online = users_online;
    channel->record.visible = visible;
    std::lock_guard lock(registry.lock);
    channel->sequence = registry.next_sequence++;
    registry.list.push_back(channel);
    try {
      const uint64_t sequence = channel->sequence;
      registry.by_name[name].emplace(sequence, std::move(channel));
    } catch (...) {
      registry.list.pop_back();
      throw;
    }
  } catch (...) {
    LogFailure(3000);
  }
}

ChannelRef SearchChannel(const std::u16string& name) {
  try {
    Registry& registry = Channels();
    std::lock_guard lock(registry.lock);
    return FindFirst(registry, name);
  } catch (...) {
    LogFailure(3002);
  }
  return nullptr;
}

bool ChannelExists(const ChannelRef& channel) {
  std::lock_guard lock(Channels().lock);
  return Live(channel);
}

Channel GetChannel(const ChannelRef& channel) {
  std::lock_guard lock(Channels().lock);
  if (Live(channel)) return channel->record;
  return {};
}

void SetChannel(const ChannelRef& channel, const Channel& record) {
  try {
    Registry& registry = Channels();
    std::lock_guard lock(registry.lock);
    if (!Live(channel)) return;
    if (record.name != channel->record.name) {
      registry.by_name[record.name].emplace(channel->sequence, channel);
      const auto old_bucket = registry.by_name.find(channel->record.name);
      if (old_bucket != registry.by_name.end()) {
        old_bucket->second.erase(channel->sequence);
        if (old_bucket->second.empty()) registry.by_name.erase(old_bucket);
      }
    }
    channel->record = record;
  } catch (...) {
    LogFailure(3001);
  }
}

void SetChannelTopic(const std::u16string& name, const std::u16string& topic, const std::u16string& topic_author,
                     int32_t topic_time) {
  try {
    Registry& registry = Channels();
    std::lock_guard lock(registry.lock);
    const ChannelRef channel = FindFirst(registry, name);
    if (!channel) return;
    channel->record.topic = topic;
    channel->record.topic_author = topic_author;
    channel->record.topic_time = topic_time;
  } catch (...) {
    LogFailure(3003);
  }
}

void SetChannelUsersOnline(const std::u16string& name, uint32_t users_online) {
  try {
    Registry& registry = Channels();
    std::lock_guard lock(registry.lock);
    const ChannelRef channel = FindFirst(registry, name);
    if (channel) channel->record.users_online = users_online;
  } catch (...) {
    LogFailure(3005);
  }
}

ChannelsList GetAllChannels() {
  ChannelsList all;
  try {
    Registry& registry = Channels();
    std::lock_guard lock(registry.lock);
    all.reserve(registry.list.size());
    for (auto& channel : registry.list) all.push_back(channel->record);
  } catch (...) {
    LogFailure(3004);
  }
  return all;
}

}  // namespace state
