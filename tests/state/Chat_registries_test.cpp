// Users, online users, channels, memberships and watchers: order, first match, neutral answers for none.
#include <gtest/gtest.h>

#include "State_fixture.h"
#include "state/Channel_watchers.h"
#include "state/Channels.h"
#include "state/Memberships.h"
#include "state/Online_users.h"
#include "state/Users.h"

namespace state_test {
namespace {

using namespace state;
using Names = std::vector<std::u16string>;

class ChatRegistries : public RegistryTest {};

TEST_F(ChatRegistries, DuplicateUserNamesKeepTheFirstForSearchAndUpdate) {
  AddUser(u"ann", u"c1", u"1.1.1.1", 2, 0);
  AddUser(u"ann", u"c2", u"2.2.2.2", 0, 1);
  const UserRef first = SearchUser(u"ann");
  ASSERT_TRUE(first);
  // The reference leads to the stored record, so the next search by name sees the update.
  UpdateUser(first, u"c9", u"9.9.9.9", 1);
  EXPECT_EQ(GetUser(SearchUser(u"ann")).computer_id, u"c9");
  EXPECT_EQ(GetUser(SearchUser(u"ann")).ip, u"9.9.9.9");
  EXPECT_EQ(SearchUser(u"nobody"), nullptr);
  EXPECT_EQ(SearchUser(u"Ann"), nullptr) << "names compare exactly";
}

TEST_F(ChatRegistries, SexAndFlagsAreKeptAsTheirLowByte) {
  AddUser(u"a", u"", u"", 2, 0);
  // Both values are wider than a byte: 0x102 keeps 0x02, so the sex is 2, and 0x100 keeps 0x00, so
  // the address is not hidden although the argument was not zero.
  AddUser(u"b", u"", u"", 0x102, 0x100);
  EXPECT_EQ(GetUser(SearchUser(u"a")).sex, 2);
  EXPECT_EQ(GetUser(SearchUser(u"b")).sex, 2);
  EXPECT_FALSE(GetUser(SearchUser(u"b")).ip_hidden);
  // SetOnlineUserSex finds the user by name among the online ones, so "a" has to be there first.
  AddOnlineUser(SearchUser(u"a"), u"away", u"", u"", false, 0);
  SetOnlineUserSex(u"a", 2);
  // The 2 passed here is stored as 1, while AddUser kept its 2 unchanged.
  EXPECT_EQ(GetUser(SearchUser(u"a")).sex, 1);
  SetOnlineUserSex(u"a", 0);
  EXPECT_EQ(GetUser(SearchUser(u"a")).sex, 0);
}

TEST_F(ChatRegistries, NoneAnswersNeutralValues) {
  EXPECT_EQ(GetUserName(nullptr), u"");
  EXPECT_EQ(GetUser(nullptr).name, u"");
  UpdateUser(nullptr, u"x", u"y", 1);  // does nothing
  EXPECT_FALSE(OnlineUserExists(NoOnlineUser()));
  EXPECT_EQ(GetOnlineUserName(nullptr), u"");
  EXPECT_FALSE(ChannelExists(nullptr));
  EXPECT_EQ(GetChannel(nullptr).name, u"");
  // With no channel to write to, nothing is added either, as the empty list below shows.
  SetChannel(nullptr, Channel{u"x"});
  EXPECT_TRUE(GetAllChannels().empty());
  // An online user whose name has no registered user has the empty name.
  const OnlineUserRef orphan = AddOnlineUser(SearchUser(u"ghost"), u"", u"", u"", false, 0);
  EXPECT_TRUE(OnlineUserExists(orphan));
  EXPECT_EQ(GetOnlineUserName(orphan), u"");
  // The search compares names taken from the registered user, so an online record without one
  // matches the empty name.
  EXPECT_EQ(SearchOnlineUser(u""), orphan);
}

// Two records for "bob" with "amy" between them show which one is removed and that the others keep
// their order. The states s1 to s3 tell the records apart.
TEST_F(ChatRegistries, DeleteOnlineUserRemovesOnlyTheFirstOfDuplicates) {
  AddUser(u"bob", u"", u"", 0, 0);
  AddUser(u"amy", u"", u"", 0, 0);
  const OnlineUserRef first = AddOnlineUser(SearchUser(u"bob"), u"s1", u"", u"", false, 0);
  AddOnlineUser(SearchUser(u"amy"), u"s2", u"", u"", false, 0);
  const OnlineUserRef second = AddOnlineUser(SearchUser(u"bob"), u"s3", u"", u"", false, 0);
  EXPECT_EQ(SearchOnlineUser(u"bob"), first);
  DeleteOnlineUser(u"bob");
  EXPECT_FALSE(OnlineUserExists(first)) << "a removed record answers like none";
  EXPECT_EQ(GetOnlineUserName(first), u"");
  // With the first record gone, the name now leads to the second.
  EXPECT_EQ(SearchOnlineUser(u"bob"), second);
  const OnlineUsersList all = GetAllOnlineUsers();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].state, u"s2");
  EXPECT_EQ(all[1].state, u"s3");
  SetOnlineUserState(u"bob", u"busy");
  // The name resolves to the remaining "bob", which is now at index 1 after "amy".
  EXPECT_EQ(GetAllOnlineUsers()[1].state, u"busy");
}

TEST_F(ChatRegistries, StoppingTurnsHeldReferencesIntoNone) {
  AddUser(u"bob", u"", u"", 0, 0);
  const UserRef user = SearchUser(u"bob");
  const OnlineUserRef online = AddOnlineUser(user, u"", u"", u"", false, 0);
  AddChannel(u"main", 3, u"t");
  const ChannelRef channel = SearchChannel(u"main");
  // The references taken above are kept across the stop and the new start. They must go on
  // answering like none afterwards and not point into the new, empty registries.
  StopOnlineUsersRegistry();
  StopUsersRegistry();
  StopChannelsRegistry();
  StartChannelsRegistry();
  StartUsersRegistry();
  StartOnlineUsersRegistry();
  EXPECT_FALSE(OnlineUserExists(online));
  EXPECT_EQ(GetUserName(user), u"");
  EXPECT_FALSE(ChannelExists(channel));
  EXPECT_TRUE(GetAllOnlineUsers().empty());
  EXPECT_EQ(SearchUser(u"bob"), nullptr);
}

TEST_F(ChatRegistries, ChannelsKeepOrderFirstMatchAndRenames) {
  AddChannel(u"main", 5, u"hello");
  AddChannel(u"main", 7, u"second");
  AddChannel(u"off", 1, u"");
  Channel got = GetChannel(SearchChannel(u"main"));
  EXPECT_EQ(got.topic, u"hello");
  EXPECT_TRUE(got.visible) << "AddChannel makes channels visible";
  EXPECT_FALSE(got.access);

  SetChannelTopic(u"main", u"new", u"ann", 42);
  // An unknown name changes nothing and adds no channel: the list below still has three.
  SetChannelTopic(u"unknown", u"x", u"y", 1);
  const ChannelsList all = GetAllChannels();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].topic, u"new");
  EXPECT_EQ(all[0].topic_author, u"ann");
  // Only the first of the two channels called "main" got the new topic.
  EXPECT_EQ(all[1].topic, u"second");

  // SetChannel overwrites every field, the name too: the second "main" is now the first.
  Channel info;
  // Only some fields are set; the others keep the defaults of a new Channel and replace the stored
  // values as well.
  info.name = u"renamed";
  info.greeting = u"welcome";
  info.users_online = 0;
  SetChannel(SearchChannel(u"main"), info);
  EXPECT_EQ(GetChannel(SearchChannel(u"main")).topic, u"second");
  EXPECT_EQ(GetChannel(SearchChannel(u"renamed")).greeting, u"welcome");
  EXPECT_EQ(GetAllChannels()[0].name, u"renamed") << "the list keeps its order";
  // AddChannel had made it visible, but the default in info is false, and SetChannel wrote that
  // too.
  EXPECT_FALSE(GetAllChannels()[0].visible);
}

TEST_F(ChatRegistries, ChannelMembersAreOrdinalAndUserChannelsInJoinOrder) {
  // Joined out of order on purpose. Sorting goes by code unit, with no regard to case or language:
  // B is 0x42, _ is 0x5F, a is 0x61, b is 0x62 and Я is 0x42F.
  for (const auto* user : {u"a", u"B", u"Я", u"_", u"b"}) AddUserChannel(user, u"main");
  EXPECT_EQ(GetChannelUsers(u"main"), (Names{u"B", u"_", u"a", u"b", u"Я"}));
  // "zeta" is joined before "alpha", so a sorted list of the user's channels would fail the check
  // below.
  AddUserChannel(u"a", u"zeta");
  AddUserChannel(u"a", u"alpha");
  EXPECT_EQ(GetUserChannels(u"a"), (Names{u"main", u"zeta", u"alpha"}));
  RemoveUserFromAllChannels(u"a");
  EXPECT_TRUE(GetUserChannels(u"a").empty());
  EXPECT_FALSE(IsUserInChannel(u"a", u"zeta"));
  EXPECT_EQ(GetChannelUsers(u"main"), (Names{u"B", u"_", u"b", u"Я"}));
  // "a" was the only member, so nobody is left.
  EXPECT_TRUE(GetChannelUsers(u"zeta").empty());
}

// Memberships behave as a set of pairs and do not count how often one was added, so a single
// removal is enough in both directions, by channel and by user.
TEST_F(ChatRegistries, APairAddedTwiceIsRecordedOnceAndGoneAfterOneRemoval) {
  AddUserChannel(u"a", u"c");
  AddUserChannel(u"a", u"c");
  EXPECT_EQ(GetChannelUsers(u"c"), (Names{u"a"}));
  EXPECT_EQ(GetUserChannels(u"a"), (Names{u"c"}));
  EXPECT_EQ(CountChannelUsers(u"c"), 1u);
  RemoveUserChannel(u"a", u"c");
  EXPECT_FALSE(IsUserInChannel(u"a", u"c"));
  EXPECT_TRUE(GetChannelUsers(u"c").empty());
  RemoveUserChannel(u"a", u"c");  // nothing left to remove
  EXPECT_FALSE(IsUserInChannel(u"A", u"c"));
}

TEST_F(ChatRegistries, WatchersKeepTheFirstUntilRemoved) {
  EXPECT_FALSE(IsChannelWatched(u"main"));
  AddChannelWatcher(u"v1", u"main");
  // While v1 watches the channel, a second watcher is ignored without an error.
  AddChannelWatcher(u"v2", u"main");
  EXPECT_TRUE(IsChannelWatched(u"main"));
  EXPECT_TRUE(IsChannelWatcher(u"v1", u"main"));
  EXPECT_FALSE(IsChannelWatcher(u"v2", u"main"));
  EXPECT_FALSE(IsChannelWatcher(u"v1", u"other"));
  // The watcher left: the next virtual user that joins takes over.
  EXPECT_TRUE(RemoveChannelWatcher(u"main"));
  // False shows that v2 was not queued behind v1; it has to be added again to take over.
  EXPECT_FALSE(RemoveChannelWatcher(u"main"));
  AddChannelWatcher(u"v2", u"main");
  EXPECT_TRUE(IsChannelWatcher(u"v2", u"main"));
  StopWatchersRegistry();
  StartWatchersRegistry();
  // A watch does not outlive the stop of its registry.
  EXPECT_FALSE(IsChannelWatched(u"main"));
}

}  // namespace
}  // namespace state_test
