// The registries' skeleton: an operation answers its value, or its neutral value with one log line when it fails;
// the lock order that debug builds check.
#include "state/Registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "State_fixture.h"
#include "common/Translation.h"
#include "platform/Text.h"
#include "state/Online_users.h"
#include "state/Users.h"

namespace state_test {
namespace {

using state::HeldLocks;
using state::LockRank;
using state::Registry;

std::string DayLogs() {
  std::string all;
  std::error_code ec;
  for (const auto& file : std::filesystem::directory_iterator("logs", ec)) {
    std::ifstream in(file.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

class RegistrySkeleton : public RegistryTest {};

TEST_F(RegistrySkeleton, AnOperationAnswersItsValueOrItsNeutralValueAndLogsTheFailureOnce) {
  Registry<std::vector<int>> registry(LockRank::kUsers, u"UsersManipulationWarning", u"UsersManipulationError");
  registry.Run(1, [](std::vector<int>& list) { list.push_back(7); });
  EXPECT_EQ(registry.Run(2, [](std::vector<int>& list) { return list.back(); }), 7);

  const std::string warning =
      "(9101) " + platform::Utf16ToUtf8(common::Translate(u"UsersManipulationWarning")) + ": \"no such slot\"";
  const std::string error = "(9102) " + platform::Utf16ToUtf8(common::Translate(u"UsersManipulationError"));
  EXPECT_EQ(registry.Run(9101, [](std::vector<int>&) -> int { throw std::runtime_error("no such slot"); }), 0);
  EXPECT_EQ(registry.Guard(9102, []() -> std::u16string { throw 5; }), u"");
  const std::string logs = DayLogs();
  EXPECT_NE(logs.find(warning), std::string::npos) << logs;
  EXPECT_NE(logs.find(error), std::string::npos) << logs;
  EXPECT_EQ(logs.find(error + ":"), std::string::npos) << "a failure without a message is an error line";

  // The lock is free again after a failure: the next operation runs.
  EXPECT_EQ(registry.Run(3, [](std::vector<int>& list) { return list.size(); }), 1u);
}

TEST(LockOrder, ALockMayBeTakenOnlyAboveEveryLockHeld) {
  struct Case {
    std::vector<LockRank> held;
    LockRank next;
    bool allowed;
  };
  const Case cases[] = {
      {{}, LockRank::kAuthQueue, true},
      {{LockRank::kOnlineUsers}, LockRank::kUsers, true},  // a record's name is its user's
      {{LockRank::kMemberships, LockRank::kOnlineUsers}, LockRank::kUsers, true},
      {{LockRank::kUsers}, LockRank::kOnlineUsers, false},
      {{LockRank::kUsers}, LockRank::kUsers, false},  // the locks are not recursive
      {{LockRank::kOnlineUsers, LockRank::kUsers}, LockRank::kMemberships, false},
      {{LockRank::kConnections}, LockRank::kMemberships, true},  // the connection registry comes first
      {{LockRank::kMemberships}, LockRank::kConnections, false},
  };
  for (const Case& c : cases) {
    HeldLocks held;
    for (LockRank rank : c.held) held.Took(rank);
    EXPECT_EQ(held.MayTake(c.next), c.allowed) << static_cast<int>(c.next) << " after " << c.held.size();
  }
  HeldLocks held;
  held.Took(LockRank::kMemberships);
  held.Took(LockRank::kUsers);
  held.Released();
  EXPECT_TRUE(held.MayTake(LockRank::kOnlineUsers)) << "the users' lock was released";
  EXPECT_FALSE(held.MayTake(LockRank::kMemberships));
}

TEST_F(RegistrySkeleton, TheRegistriesNestOnlyInTheOrderAndReleaseEveryLock) {
  // An online user's name is read from the users registry under the online users' lock.
  state::AddUser(u"nested", u"", u"", 0, 0);
  const auto online = state::AddOnlineUser(state::SearchUser(u"nested"), u"", u"", u"", false, 0);
  EXPECT_EQ(state::GetOnlineUserName(online), u"nested");
  state::SetOnlineUserSex(u"nested", 1);
  EXPECT_EQ(state::GetUser(state::SearchUser(u"nested")).sex, 1);
  // The connection registry's lock is taken again inside itself (setting a state sends an action, unsetting a user
  // sets a state) and around the other registries' locks.
  const state::ConnRef conn = AddHttp();
  ConnectUser(conn, u"nested2");
  state::UnsetConnectionUser(conn);
  EXPECT_EQ(state::GetConnectionAuthState(conn), state::kAuthUserLeft);
  EXPECT_EQ(state::RankedRecursiveMutex::HeldByThisThread(), 0);
  // Debug builds count the locks this thread holds: none once the operations have returned.
  if (state::kCheckLockOrder) {
    EXPECT_EQ(HeldLocks::OfThisThread().Count(), 0u);
  }
}

}  // namespace
}  // namespace state_test
