// Channel memberships, indexed three ways: a hash set of the pairs (the membership test is one lookup), per
// channel the set of its members (ordinal order of the names), per user the channels in the order joined.
#include "state/Memberships.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "state/List_versions.h"
#include "state/Recipients_epoch.h"
#include "state/Registry.h"

namespace state {
namespace {

// The operations keep these containers in step: a recorded pair has its channel once in by_user
// and its user in by_channel, while tracked_by_channel holds only members that also have a count
// in tracked. With members ann and bob and only ann connected, it holds just ann.
struct MembershipsData {
  std::unordered_set<std::u16string> pairs;  // PairKey(user, channel)
  std::unordered_map<std::u16string, std::vector<std::u16string>> by_user;
  // std::u16string compares code units as unsigned numbers: ordinal order ("B" before "a").
  std::unordered_map<std::u16string, std::set<std::u16string>> by_channel;
  // Users with a client connection (how many connections carry each), and per channel its tracked members.
  std::unordered_map<std::u16string, size_t> tracked;
  std::unordered_map<std::u16string, std::unordered_set<std::u16string>> tracked_by_channel;
};

Registry<MembershipsData>& Memberships() {
  static Registry<MembershipsData> registry(LockRank::kMemberships, u"UserChannelManipulationWarning",
                                            u"UserChannelManipulationError");
  return registry;
}

// The user's length first, so that no two different pairs share a key.
std::u16string PairKey(const std::u16string& user, const std::u16string& channel) {
  std::u16string key;
  key.reserve(2 + user.size() + channel.size());
  const auto length = static_cast<uint32_t>(user.size());
  // The length takes two code units, high half first: 70000 (0x11170) is stored as 1 and 0x1170.
  // Without it, "ab" with "c" and "a" with "bc" would both give "abc".
  key += static_cast<char16_t>(length >> 16);
  key += static_cast<char16_t>(length & 0xFFFF);
  key += user;
  key += channel;
  return key;
}

// tracked is left alone, so a user who still has connections enters tracked_by_channel again as
// soon as AddUserChannel records a new membership.
void Clear(MembershipsData& registry) {
  registry.pairs.clear();
  registry.by_user.clear();
  registry.by_channel.clear();
  registry.tracked_by_channel.clear();
}

void EraseTracked(MembershipsData& registry, const std::u16string& user, const std::u16string& channel) {
  const auto members = registry.tracked_by_channel.find(channel);
  if (members == registry.tracked_by_channel.end()) return;
  members->second.erase(user);
  if (members->second.empty()) registry.tracked_by_channel.erase(members);
}

void EraseFromChannel(MembershipsData& registry, const std::u16string& user, const std::u16string& channel) {
  EraseTracked(registry, user, channel);
  const auto members = registry.by_channel.find(channel);
  if (members == registry.by_channel.end()) return;
  members->second.erase(user);
  if (members->second.empty()) registry.by_channel.erase(members);
}

void EraseFromUser(MembershipsData& registry, const std::u16string& user, const std::u16string& channel) {
  const auto channels = registry.by_user.find(user);
  if (channels == registry.by_user.end()) return;
  auto& list = channels->second;
  // The search is linear because the vector keeps the joining order; erasing shifts the later
  // channels down without reordering them.
  const auto found = std::find(list.begin(), list.end(), channel);
  if (found != list.end()) list.erase(found);
  if (list.empty()) registry.by_user.erase(channels);
}

}  // namespace

void StartMembershipsRegistry() {
  auto lock = Memberships().Lock();
  // The epoch moves under the lock: a thread that reads the new value and then asks for members
  // waits until the clearing is done, so it cannot tag the old list as current.
  RecipientsChanged();
  MembersListChanged();
  Clear(Memberships().data());
}

void StopMembershipsRegistry() {
  auto lock = Memberships().Lock();
  RecipientsChanged();
  MembersListChanged();
  Clear(Memberships().data());
}

void AddUserChannel(const std::u16string& user, const std::u16string& channel) {
  Memberships().Run(4000, [&](MembershipsData& registry) {
    // The insertion doubles as the duplicate test; a repeated pair returns before the epoch moves,
    // so recipient lists already worked out stay current.
    const auto [pair, added] = registry.pairs.insert(PairKey(user, channel));
    if (!added) return;
    RecipientsChanged();
    MembersListChanged();
    try {
      registry.by_channel[channel].insert(user);
      registry.by_user[user].push_back(channel);
      // Uses count because operator[] would insert a zero entry and make an unconnected user look
      // tracked from then on.
      if (registry.tracked.count(user)) registry.tracked_by_channel[channel].insert(user);
    } catch (...) {
      // Undoes whichever steps succeeded, including an empty set or list that operator[] had just
      // created, so the pair can be added again later; Run then logs the rethrown failure.
      registry.pairs.erase(pair);
      EraseFromChannel(registry, user, channel);
      EraseFromUser(registry, user, channel);
      throw;
    }
  });
}

bool IsUserInChannel(const std::u16string& user, const std::u16string& channel) {
  // Guard instead of Run, so the key and its allocation are done before the lock is taken; a
  // failure answers false.
  return Memberships().Guard(4002, [&] {
    const std::u16string key = PairKey(user, channel);
    auto lock = Memberships().Lock();
    return Memberships().data().pairs.count(key) != 0;
  });
}

void RemoveUserChannel(const std::u16string& user, const std::u16string& channel) {
  Memberships().Run(4003, [&](MembershipsData& registry) {
    if (registry.pairs.erase(PairKey(user, channel)) == 0) return;
    RecipientsChanged();
    MembersListChanged();
    EraseFromUser(registry, user, channel);
    EraseFromChannel(registry, user, channel);
  });
}

void RemoveUserFromAllChannels(const std::u16string& user) {
  Memberships().Run(4004, [&](MembershipsData& registry) {
    const auto channels = registry.by_user.find(user);
    if (channels == registry.by_user.end()) return;
    RecipientsChanged();
    MembersListChanged();
    // This walks the user's own list, so EraseFromUser must not be called here: it would erase
    // from the vector being iterated. The whole entry goes after the loop.
    for (const auto& channel : channels->second) {
      registry.pairs.erase(PairKey(user, channel));
      EraseFromChannel(registry, user, channel);
    }
    registry.by_user.erase(channels);
  });
}

StringList GetChannelUsers(const std::u16string& channel) {
  // Declared outside the operation, so a failure midway returns the names copied so far.
  StringList users;
  Memberships().Run(4001, [&](MembershipsData& registry) {
    const auto members = registry.by_channel.find(channel);
    if (members == registry.by_channel.end()) return;
    users.reserve(members->second.size());
    for (const auto& user : members->second) users.push_back(user);
  });
  return users;
}

StringList GetUserChannels(const std::u16string& user) {
  StringList channels;
  Memberships().Run(4005, [&](MembershipsData& registry) {
    const auto found = registry.by_user.find(user);
    if (found != registry.by_user.end()) channels = found->second;
  });
  return channels;
}

size_t CountChannelUsers(const std::u16string& channel) {
  return Memberships().Run(4001, [&](MembershipsData& registry) -> size_t {
    const auto members = registry.by_channel.find(channel);
    return members == registry.by_channel.end() ? 0 : members->second.size();
  });
}

void TrackChannelUser(const std::u16string& user) {
  Memberships().Run(4000, [&](MembershipsData& registry) {
    // Only the first connection goes further: with two connections the count goes from 0 to 1,
    // then from 1 to 2, and the second call stops here.
    if (++registry.tracked[user] != 1) return;
    RecipientsChanged();
    const auto channels = registry.by_user.find(user);
    if (channels == registry.by_user.end()) return;
    for (const auto& channel : channels->second) registry.tracked_by_channel[channel].insert(user);
  });
}

void UntrackChannelUser(const std::u16string& user) {
  Memberships().Run(4003, [&](MembershipsData& registry) {
    const auto count = registry.tracked.find(user);
    // The lookup comes first, so an unmatched call cannot wrap the unsigned count below zero. From
    // 2 the count drops to 1 and the user stays tracked; from 1 it drops to 0 and the cleanup
    // below runs.
    if (count == registry.tracked.end() || --count->second != 0) return;
    RecipientsChanged();
    registry.tracked.erase(count);
    const auto channels = registry.by_user.find(user);
    if (channels == registry.by_user.end()) return;
    for (const auto& channel : channels->second) EraseTracked(registry, user, channel);
  });
}

void ForEachTrackedChannelUser(const std::u16string& channel, const std::function<void(const std::u16string&)>& visit) {
  Memberships().Run(4001, [&](MembershipsData& registry) {
    const auto members = registry.tracked_by_channel.find(channel);
    if (members == registry.tracked_by_channel.end()) return;
    // An exception thrown by visit ends the walk, and Run logs it instead of passing it to the
    // caller.
    for (const auto& user : members->second) visit(user);
  });
}

}  // namespace state
