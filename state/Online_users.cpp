// The users in the chat: records in the order added (keyed by a rising sequence number) and, per name, the
// records of that name in the same order, so the first record of a name is found without a walk.
#include "state/Online_users.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>

#include "state/Recipients_epoch.h"
#include "state/Registry_log.h"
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

struct Registry {
  std::recursive_mutex lock;
  Ordered list;
  std::unordered_map<std::u16string, Ordered> by_name;
  uint64_t next_sequence = 1;
};

Registry& Online() {
  static Registry* registry = new Registry;
  return *registry;
}

void LogFailure(int32_t code) {
  LogRegistryFailure(code, u"OnlineUsersManipulationWarning", u"OnlineUsersManipulationError");
}

bool Live(const OnlineUserRef& online_user) {
  return online_user && !online_user->removed;
}

void Clear(Registry& registry) {
  for (auto& [sequence, online_user] : registry.list) online_user->removed = true;
  registry.list.clear();
  registry.by_name.clear();
}

// The first live record whose user's name (read from the users registry) is name. Lock held.
OnlineUserRef FindFirst(Registry& registry, const std::u16string& name) {
  if (name.empty()) {
    // A record whose user is none, or whose user record is gone, has the empty name whatever its key says.
    for (auto& [sequence, online_user] : registry.list)
      if (GetUserName(online_user->record.user).empty()) return online_user;
    return nullptr;
  }
  const auto bucket = registry.by_name.find(name);
  if (bucket == registry.by_name.end()) return nullptr;
  for (auto& [sequence, online_user] : bucket->second)
    if (GetUserName(online_user->record.user) == name) return online_user;
  return nullptr;
}

}  // namespace

void StartOnlineUsersRegistry() {
  std::lock_guard lock(Online().lock);
  RecipientsChanged();
  Clear(Online());
}

void StopOnlineUsersRegistry() {
  std::lock_guard lock(Online().lock);
  RecipientsChanged();
  Clear(Online());
}

OnlineUserRef AddOnlineUser(const UserRef& user, const std::u16string& state, const std::u16string& extra_text1,
                            const std::u16string& extra_text2, bool extra_flag, int32_t extra_number) {
  OnlineUserRef added;
  try {
    Registry& registry = Online();
    auto online_user = std::make_shared<OnlineUserSlot>();
    online_user->record = OnlineUser{user, state, extra_text1, extra_text2, extra_flag, extra_number};
    std::lock_guard lock(registry.lock);
    online_user->name = GetUserName(user);
    online_user->sequence = registry.next_sequence++;
    auto& bucket = registry.by_name[online_user->name];
    const auto in_list = registry.list.emplace(online_user->sequence, online_user).first;
    try {
      bucket.emplace(online_user->sequence, online_user);
    } catch (...) {
      registry.list.erase(in_list);
      throw;
    }
    added = std::move(online_user);
  } catch (...) {
    LogFailure(2000);
  }
  return added;
}

OnlineUserRef SearchOnlineUser(const std::u16string& name) {
  try {
    Registry& registry = Online();
    std::lock_guard lock(registry.lock);
    return FindFirst(registry, name);
  } catch (...) {
    LogFailure(2001);
  }
  return nullptr;
}

OnlineUserRef NoOnlineUser() {
  return nullptr;
}

bool OnlineUserExists(const OnlineUserRef& online_user) {
  try {
    std::lock_guard lock(Online().lock);
    return Live(online_user);
  } catch (...) {
    LogFailure(2008);
  }
  return false;
}

std::u16string GetOnlineUserName(const OnlineUserRef& online_user) {
  try {
    std::lock_guard lock(Online().lock);
    if (Live(online_user)) return GetUserName(online_user->record.user);
  } catch (...) {
    LogFailure(2004);
  }
  return {};
}

void DeleteOnlineUser(const std::u16string& name) {
  try {
    Registry& registry = Online();
    std::lock_guard lock(registry.lock);
    const OnlineUserRef found = FindFirst(registry, name);
    if (!found) return;
    RecipientsChanged();
    found->removed = true;
    registry.list.erase(found->sequence);
    const auto bucket = registry.by_name.find(found->name);
    if (bucket != registry.by_name.end()) {
      bucket->second.erase(found->sequence);
      if (bucket->second.empty()) registry.by_name.erase(bucket);
    }
  } catch (...) {
    LogFailure(2005);
  }
}

void SetOnlineUserState(const std::u16string& name, const std::u16string& state) {
  try {
    Registry& registry = Online();
    std::lock_guard lock(registry.lock);
    if (const OnlineUserRef found = FindFirst(registry, name)) found->record.state = state;
  } catch (...) {
    LogFailure(2006);
  }
}

void SetOnlineUserSex(const std::u16string& name, uint32_t sex) {
  try {
    Registry& registry = Online();
    std::lock_guard lock(registry.lock);
    if (const OnlineUserRef found = FindFirst(registry, name)) SetUserSex(found->record.user, sex != 0 ? 1 : 0);
  } catch (...) {
    LogFailure(2007);
  }
}

OnlineUsersList GetAllOnlineUsers() {
  OnlineUsersList all;
  try {
    Registry& registry = Online();
    std::lock_guard lock(registry.lock);
    all.reserve(registry.list.size());
    for (auto& [sequence, online_user] : registry.list) all.push_back(online_user->record);
  } catch (...) {
    LogFailure(2009);
  }
  return all;
}

}  // namespace state
