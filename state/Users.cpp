// The registered users: a list in the order added and an index of each name's first record. Records are removed
// only all at once, at stop, so the first record of a name never changes while the registry runs.
#include "state/Users.h"

#include <unordered_map>
#include <vector>

#include "state/List_versions.h"
#include "state/Registry.h"

namespace state {

// Guarded by the users lock. The name never changes after the record is added.
struct UserSlot {
  User record;
  bool removed = false;
};

namespace {

struct UsersData {
  std::vector<UserRef> list;
  std::unordered_map<std::u16string, UserRef> first_by_name;
};

Registry<UsersData>& Users() {
  // Lives for the library's load: the plug-in stop has joined the threads that ask.
  static Registry<UsersData> registry(LockRank::kUsers, u"UsersManipulationWarning", u"UsersManipulationError");
  return registry;
}

void Clear(UsersData& users) {
  for (auto& user : users.list) user->removed = true;
  users.list.clear();
  users.first_by_name.clear();
}

}  // namespace

void StartUsersRegistry() {
  auto lock = Users().Lock();
  OnlineListChanged();
  Clear(Users().data());
}

void StopUsersRegistry() {
  auto lock = Users().Lock();
  OnlineListChanged();
  Clear(Users().data());
}

void AddUser(const std::u16string& name, const std::u16string& computer_id, const std::u16string& ip, uint32_t sex,
             uint32_t ip_hidden) {
  Users().Guard(1000, [&] {
    // The record is made before the lock is taken.
    auto user = std::make_shared<UserSlot>();
    user->record = User{name, computer_id, ip, static_cast<uint8_t>(sex), static_cast<uint8_t>(ip_hidden) != 0};
    auto lock = Users().Lock();
    UsersData& users = Users().data();
    OnlineListChanged();
    users.list.push_back(user);
    try {
      users.first_by_name.try_emplace(name, std::move(user));
    } catch (...) {
      // Undone so that no index holds half an entry; the failure goes on to the skeleton, which logs it.
      users.list.pop_back();
      throw;
    }
  });
}

void UpdateUser(const UserRef& user, const std::u16string& computer_id, const std::u16string& ip, uint32_t sex) {
  Users().Run(1001, [&](UsersData&) {
    if (!Live(user)) return;
    OnlineListChanged();
    user->record.computer_id = computer_id;
    user->record.ip = ip;
    user->record.sex = static_cast<uint8_t>(sex);
  });
}

UserRef SearchUser(const std::u16string& name) {
  return Users().Run(1002, [&](UsersData& users) -> UserRef {
    const auto found = users.first_by_name.find(name);
    return found != users.first_by_name.end() ? found->second : nullptr;
  });
}

std::u16string GetUserName(const UserRef& user) {
  return Users().Run(1003, [&](UsersData&) { return Live(user) ? user->record.name : std::u16string(); });
}

void SetUserSex(const UserRef& user, uint32_t sex) {
  Users().Run(1004, [&](UsersData&) {
    if (!Live(user)) return;
    OnlineListChanged();
    user->record.sex = static_cast<uint8_t>(sex);
  });
}

User GetUser(const UserRef& user) {
  return Users().Run(1005, [&](UsersData&) { return Live(user) ? user->record : User{}; });
}

}  // namespace state
