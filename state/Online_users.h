// The users in the chat at the moment: an ordered list of records that refer to the registered user, keeping
// duplicates (searches answer the first), indexed by the user's name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "state/Refs.h"

namespace state {

struct OnlineUser {
  UserRef user;  // none when the name had no registered user; the name is then the empty text
  std::u16string state;
  std::u16string extra_text1;
  std::u16string extra_text2;
  bool extra_flag = false;
  int32_t extra_number = 0;
};
using OnlineUsersList = std::vector<OnlineUser>;

// Start empties the registry; stop empties it and turns every reference handed out into "none".
void StartOnlineUsersRegistry();
void StopOnlineUsersRegistry();

// Appends a record and answers its reference.
OnlineUserRef AddOnlineUser(const UserRef& user, const std::u16string& state, const std::u16string& extra_text1,
                            const std::u16string& extra_text2, bool extra_flag, int32_t extra_number);
// The first record whose user's name equals name exactly, or none.
OnlineUserRef SearchOnlineUser(const std::u16string& name);
OnlineUserRef NoOnlineUser();
// True for a reference to a record still in the registry.
bool OnlineUserExists(const OnlineUserRef& online_user);
// The user's name; the empty text for none or a removed record.
std::u16string GetOnlineUserName(const OnlineUserRef& online_user);
// Removes the first record of that name; nothing when there is none.
void DeleteOnlineUser(const std::u16string& name);
void SetOnlineUserState(const std::u16string& name, const std::u16string& state);
// Stores 1 in the user's record when sex is non-zero, else 0.
void SetOnlineUserSex(const std::u16string& name, uint32_t sex);
OnlineUsersList GetAllOnlineUsers();

}  // namespace state
