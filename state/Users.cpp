// The registered users: a list in the order added and an index of each name's first record. Records are removed
// only all at once, at stop, so the first record of a name never changes while the registry runs.
#include "state/Users.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "state/Registry_log.h"

namespace state {

// Guarded by the users lock. The name never changes after the record is added.
struct UserSlot {
  User record;
  bool removed = false;
};

namespace {

struct Registry {
  std::recursive_mutex lock;
  std::vector<UserRef> list;
  std::unordered_map<std::u16string, UserRef> first_by_name;
};

Registry& Users() {
  static Registry* registry = new Registry;  // never destroyed: other threads may still ask while unloading
  return *registry;
}

void LogFailure(int32_t code) {
  LogRegistryFailure(code, u"UsersManipulationWarning", u"UsersManipulationError");
}

bool Live(const UserRef& user) {
  return user && !user->removed;
}

void Clear(Registry& registry) {
  for (auto& user : registry.list) user->removed = true;
  registry.list.clear();
  registry.first_by_name.clear();
}

}  // namespace

void StartUsersRegistry() {
  std::lock_guard lock(Users().lock);
  Clear(Users());
}

void StopUsersRegistry() {
  std::lock_guard lock(Users().lock);
  Clear(Users());
}

void AddUser(const std::u16string& name, const std::u16string& computer_id, const std::u16string& ip, uint32_t sex,
             uint32_t ip_hidden) {
  try {
    Registry& registry = Users();
    auto user = std::make_shared<UserSlot>();
    user->record = User{name, computer_id, ip, static_cast<uint8_t>(sex), static_cast<uint8_t>(ip_hidden) != 0};
    std::lock_guard lock(registry.lock);
    registry.list.push_back(user);
    try {
      registry.first_by_name.try_emplace(name, std::move(user));
    } catch (...) {
      registry.list.pop_back();
      throw;
    }
  } catch (...) {
    LogFailure(1000);
  }
}

void UpdateUser(const UserRef& user, const std::u16string& computer_id, const std::u16string& ip, uint32_t sex) {
  try {
    std::lock_guard lock(Users().lock);
    if (!Live(user)) return;
    user->record.computer_id = computer_id;
    user->record.ip = ip;
    user->record.sex = static_cast<uint8_t>(sex);
  } catch (...) {
    LogFailure(1001);
  }
}

UserRef SearchUser(const std::u16string& name) {
  try {
    Registry& registry = Users();
    std::lock_guard lock(registry.lock);
    const auto found = registry.first_by_name.find(name);
    if (found != registry.first_by_name.end()) return found->second;
  } catch (...) {
    LogFailure(1002);
  }
  return nullptr;
}

std::u16string GetUserName(const UserRef& user) {
  try {
    std::lock_guard lock(Users().lock);
    if (Live(user)) return user->record.name;
  } catch (...) {
    LogFailure(1003);
  }
  return {};
}

void SetUserSex(const UserRef& user, uint32_t sex) {
  try {
    std::lock_guard lock(Users().lock);
    if (Live(user)) user->record.sex = static_cast<uint8_t>(sex);
  } catch (...) {
    LogFailure(1004);
  }
}

User GetUser(const UserRef& user) {
  try {
    std::lock_guard lock(Users().lock);
    if (Live(user)) return user->record;
  } catch (...) {
    LogFailure(1005);
  }
  return {};
}

}  // namespace state
