// Channel memberships, indexed both ways: per channel the set of its members (ordinal order of the names), per
// user the channels in the order joined with a position index. Every operation is O(1) or O(log n) per pair.
#include "state/User_channel.h"

#include <iterator>
#include <list>
#include <mutex>
#include <set>
#include <unordered_map>

#include "state/Registry_log.h"

namespace state {
namespace {

// Keeps channel memberships in two maps behind one mutex, so that "which channels has this user"
// and "who is in this channel" are both answered without a scan. Adding and removing change both
// maps under the same lock, since a pair present in just one of them would give contradicting
// answers. Removal drops a user or channel entry once its last pair is gone, and the readers take
// a missing entry as "nothing". Apart from start and stop, the public functions let no registry
// exception out: it is logged with a code and a default answer returned.
struct UserChannels {
  std::list<std::u16string> in_order;
  // Holds iterators into in_order. A std::list iterator stays valid while other elements come and
  // go, so a channel leaves the middle of the order without a search; a vector could not offer
  // that.
  std::unordered_map<std::u16string, std::list<std::u16string>::iterator> position;
};

struct Registry {
  std::recursive_mutex lock;
  std::unordered_map<std::u16string, UserChannels> by_user;
  // std::u16string compares code units as unsigned numbers: ordinal order ("B" before "a").
  std::unordered_map<std::u16string, std::set<std::u16string>> by_channel;
};

Registry& Memberships() {
  // Allocated once and not deleted, so no destructor runs at exit under a thread that still asks.
  static Registry* registry = new Registry;
  return *registry;
}

// The handlers call this after unwinding has destroyed the lock_guard, so the registry is unlocked
// while the failure is logged.
void LogFailure(int32_t code) {
  LogRegistryFailure(code, u"UserChannelManipulationWarning", u"UserChannelManipulationError");
}

void Clear(Registry& registry) {
  registry.by_user.clear();
  registry.by_channel.clear();
}

// The caller holds the lock. An unknown channel or a user who is not a member changes nothing.
void EraseFromChannel(Registry& registry, const std::u16string& user, const std::u16string& channel) {
  const auto members = registry.by_channel.find(channel);
  if (members == registry.by_channel.end()) return;
  members->second.erase(user);
  if (members->second.empty()) registry.by_channel.erase(members);
}

}  // namespace

void StartMembershipsRegistry() {
  std::lock_guard lock(Memberships().lock);
  Clear(Memberships());
}

void StopMembershipsRegistry() {
  std::lock_guard lock(Memberships().lock);
  Clear(Memberships());
}

void AddUserChannel(const std::u16string& user, const std::u16string& channel) {
  try {
    Registry& registry = Memberships();
    std::lock_guard lock(registry.lock);
    UserChannels& channels = registry.by_user[user];
    // A repeated join keeps its first place: joining A, B and A again leaves the order A, B.
    if (channels.position.count(channel)) return;
    registry.by_channel[channel].insert(user);
    try {
      channels.in_order.push_back(channel);
      channels.position.emplace(channel, std::prev(channels.in_order.end()));
    } catch (...) {
      // The list is longer than the index only if push_back worked and emplace threw, say 3
      // against 2. If push_back itself threw, the sizes agree and popping would lose an older
      // channel.
      if (channels.in_order.size() > channels.position.size()) channels.in_order.pop_back();
      EraseFromChannel(registry, user, channel);
      throw;
    }
  } catch (...) {
    LogFailure(4000);
  }
}

bool IsUserInChannel(const std::u16string& user, const std::u16string& channel) {
  try {
    Registry& registry = Memberships();
    std::lock_guard lock(registry.lock);
    const auto channels = registry.by_user.find(user);
    return channels != registry.by_user.end() && channels->second.position.count(channel) != 0;
  } catch (...) {
    LogFailure(4002);
  }
  return false;
}

void RemoveUserChannel(const std::u16string& user, const std::u16string& channel) {
  try {
    Registry& registry = Memberships();
    std::lock_guard lock(registry.lock);
    const auto channels = registry.by_user.find(user);
    if (channels == registry.by_user.end()) return;
    const auto position = channels->second.position.find(channel);
    if (position == channels->second.position.end()) return;
    // The list node goes first, because its iterator is stored in the index entry that the next
    // line destroys.
    channels->second.in_order.erase(position->second);
    channels->second.position.erase(position);
    if (channels->second.in_order.empty()) registry.by_user.erase(channels);
    EraseFromChannel(registry, user, channel);
  } catch (...) {
    LogFailure(4003);
  }
}

void RemoveUserFromAllChannels(const std::u16string& user) {
  try {
    Registry& registry = Memberships();
    std::lock_guard lock(registry.lock);
    const auto channels = registry.by_user.find(user);
    if (channels == registry.by_user.end()) return;
    // The loop changes by_channel alone, so the list it walks stays whole; the by_user entry that
    // owns the list is erased afterwards.
    for (const auto& channel : channels->second.in_order) EraseFromChannel(registry, user, channel);
    registry.by_user.erase(channels);
  } catch (...) {
    LogFailure(4004);
  }
}

StringList GetChannelUsers(const std::u16string& channel) {
  StringList users;
  try {
    Registry& registry = Memberships();
    std::lock_guard lock(registry.lock);
    const auto members = registry.by_channel.find(channel);
    if (members == registry.by_channel.end()) return users;
    users.reserve(members->second.size());
    for (const auto& user : members->second) users.push_back(user);
  } catch (...) {
    LogFailure(4001);
  }
  return users;
}

StringList GetUserChannels(const std::u16string& user) {
  StringList channels;
  try {
    Registry& registry = Memberships();
    std::lock_guard lock(registry.lock);
    const auto found = registry.by_user.find(user);
    if (found == registry.by_user.end()) return channels;
    channels.assign(found->second.in_order.begin(), found->second.in_order.end());
  } catch (...) {
    LogFailure(4005);
  }
  return channels;
}

size_t CountChannelUsers(const std::u16string& channel) {
  try {
    Registry& registry = Memberships();
    std::lock_guard lock(registry.lock);
    const auto members = registry.by_channel.find(channel);
    return members == registry.by_channel.end() ? 0 : members->second.size();
  } catch (...) {
    LogFailure(4001);
  }
  return 0;
}

}  // namespace state
