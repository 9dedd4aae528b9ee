// The users in the chat: records in the order added (keyed by a rising sequence number) and, per name, the
// records of that name in the same order, so the first record of a name is found without a walk.
#include "state/Online_users.h"

#include <cstdint>
#include <map>
#include <unordered_map>

#include "state/List_versions.h"
#include "state/Recipients_epoch.h"
#include "state/Registry.h"
#include "state/Users.h"

namespace state {

// Guarded by the online users lock. name is the user's name when the record was added: the index key.
struct OnlineUserSlot {
  OnlineUser record;
  std::u16string name;
  uint64_t sequence = 0;
  bool removed = false;
};

namespace {

using Ordered = std::map<uint64_t, OnlineUserRef>;

struct OnlineData {
  Ordered list;
  std::unordered_map<std::u16string, Ordered> by_name;
  uint64_t next_sequence = 1;
};

Registry<OnlineData>& Online() {
  static Registry<OnlineData> registry(LockRank::kOnlineUsers, u"OnlineUsersManipulationWarning",
                                       u"OnlineUsersManipulationError");
  return registry;
}

void Clear(OnlineData& online) {
  for (auto& [sequence, online_user] : online.list) online_user->removed = true;
  online.list.clear();
  online.by_name.clear();
}

// The first live record whose user's name (read from the users registry) is name. Lock held.
OnlineUserRef FindFirst(OnlineData& online, const std::u16string& name) {
  if (name.empty()) {
    // A record whose user is none, or whose user record is gone, has the empty name whatever its key says.
    for (auto& [sequence, online_user] : online.list)
      if (GetUserName(online_user->record.user).empty()) return online_user;
    return nullptr;
  }
  const auto bucket = online.by_name.find(name);
  if (bucket == online.by_name.end()) return nullptr;
  for (auto& [sequence, online_user] : bucket->second)
    if (GetUserName(online_user->record.user) == name) return online_user;
  return nullptr;
}

}  // namespace

void StartOnlineUsersRegistry() {
  auto lock = Online().Lock();
  RecipientsChanged();
  OnlineListChanged();
  Clear(Online().data());
}

void StopOnlineUsersRegistry() {
  auto lock = Online().Lock();
  RecipientsChanged();
  OnlineListChanged();
  Clear(Online().data());
}

OnlineUserRef AddOnlineUser(const UserRef& user, const std::u16string& state, const std::u16string& extra_text1,
                            const std::u16string& extra_text2, bool extra_flag, int32_t extra_number) {
  return Online().Guard(2000, [&] {
    auto online_user = std::make_shared<OnlineUserSlot>();
    online_user->record = OnlineUser{user, state, extra_text1, extra_text2, extra_flag, extra_number};
    auto lock = Online().Lock();
    OnlineData& online = Online().data();
    OnlineListChanged();
    online_user->name = GetUserName(user);
    online_user->sequence = online.next_sequence++;
    auto& bucket = online.by_name[online_user->name];
    const auto in_list = online.list.emplace(online_user->sequence, online_user).first;
    try {
      bucket.emplace(online_user->sequence, online_user);
    } catch (...) {
      online.list.erase(in_list);
      throw;
    }
    return online_user;
  });
}

OnlineUserRef SearchOnlineUser(const std::u16string& name) {
  return Online().Run(2001, [&](OnlineData& online) { return FindFirst(online, name); });
}

OnlineUserRef NoOnlineUser() {
  return nullptr;
}

bool OnlineUserExists(const OnlineUserRef& online_user) {
  return Online().Run(2008, [&](OnlineData&) { return Live(online_user); });
}

std::u16string GetOnlineUserName(const OnlineUserRef& online_user) {
  return Online().Run(
      2004, [&](OnlineData&) { return Live(online_user) ? GetUserName(online_user->record.user) : std::u16string(); });
}

void DeleteOnlineUser(const std::u16string& name) {
  Online().Run(2005, [&](OnlineData& online) {
    const OnlineUserRef found = FindFirst(online, name);
    if (!found) return;
    RecipientsChanged();
    OnlineListChanged();
    found->removed = true;
    online.list.erase(found->sequence);
    const auto bucket = online.by_name.find(found->name);
    if (bucket != online.by_name.end()) {
      bucket->second.erase(found->sequence);
      if (bucket->second.empty()) online.by_name.erase(bucket);
    }
  });
}

void SetOnlineUserState(const std::u16string& name, const std::u16string& state) {
  Online().Run(2006, [&](OnlineData& online) {
    const OnlineUserRef found = FindFirst(online, name);
    if (!found) return;
    OnlineListChanged();
    found->record.state = state;
  });
}

void SetOnlineUserSex(const std::u16string& name, uint32_t sex) {
  Online().Run(2007, [&](OnlineData& online) {
    if (const OnlineUserRef found = FindFirst(online, name)) SetUserSex(found->record.user, sex != 0 ? 1 : 0);
  });
}

OnlineUsersList GetAllOnlineUsers() {
  // What was copied before a failure is answered.
  OnlineUsersList all;
  Online().Run(2009, [&](OnlineData& online) {
    all.reserve(online.list.size());
    for (auto& [sequence, online_user] : online.list) all.push_back(online_user->record);
  });
  return all;
}

}  // namespace state
