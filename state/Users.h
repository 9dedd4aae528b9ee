// The registered users of the chat, mirrored from the host: an ordered list that keeps duplicate names (every
// search answers the first record of a name), indexed by name.
#pragma once
#include <cstdint>
#include <string>

#include "state/Refs.h"

namespace state {

struct User {
  std::u16string name;
  std::u16string computer_id;
  std::u16string ip;
  uint8_t sex = 0;
  bool ip_hidden = false;
};

// Start empties the registry; stop empties it and turns every reference handed out into "none".
void StartUsersRegistry();
void StopUsersRegistry();

// Appends a record; sex and ip_hidden are kept as their low byte.
void AddUser(const std::u16string& name, const std::u16string& computer_id, const std::u16string& ip, uint32_t sex,
             uint32_t ip_hidden);
// Overwrites computer id, address and sex (low byte) of the referenced record.
void UpdateUser(const UserRef& user, const std::u16string& computer_id, const std::u16string& ip, uint32_t sex);
// The first record of that exact name, or none.
UserRef SearchUser(const std::u16string& name);
std::u16string GetUserName(const UserRef& user);
void SetUserSex(const UserRef& user, uint32_t sex);
// A copy of the record; an empty record for none.
User GetUser(const UserRef& user);

}  // namespace state
