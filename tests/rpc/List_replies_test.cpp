// The kept list texts: after every kind of change that can alter a list, the next text equals one built fresh
// from the registries (and differs from the text before, so the change is seen); readers on several threads
// during changes get whole texts and end on the current one.
#include "rpc/List_replies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Rpc_test_util.h"
#include "state/Channels.h"
#include "state/Memberships.h"
#include "state/Online_users.h"
#include "state/Users.h"

namespace rpc {
namespace {

using rpc_test::ParseReply;
using rpc_test::U8;

// Fills the registries with the chat each test starts from. Users come before online users, since
// AddOnlineUser takes the reference SearchUser returns. The data leaves room for each later
// change: carol is registered but not online and in no channel, and "hidden" is the one invisible
// channel. Repeated calls without a stop rely on the Start calls to drop what the previous round
// left.
void StartChat() {
  state::StartChannelsRegistry();
  state::StartOnlineUsersRegistry();
  state::StartUsersRegistry();
  state::StartMembershipsRegistry();
  state::AddUser(u"alice", u"c1", u"10.0.0.1", 0, 0);
  state::AddUser(u"bob", u"c2", u"10.0.0.2", 1, 1);
  state::AddUser(u"carol", u"c3", u"10.0.0.3", 0, 0);
  state::AddOnlineUser(state::SearchUser(u"alice"), u"here", u"", u"", false, 0);
  state::AddOnlineUser(state::SearchUser(u"bob"), u"away", u"", u"", false, 0);
  state::AddChannel(u"main", 2, u"Welcome");
  state::AddChannel(u"side", 1, u"");
  state::AddChannel(u"hidden", 0, u"", false);
  state::AddUserChannel(u"alice", u"main");
  state::AddUserChannel(u"bob", u"main");
  state::AddUserChannel(u"bob", u"side");
}

// Serves as a change of its own, after which all three lists must differ, and as the first half of
// the reload row.
void StopChat() {
  state::StopMembershipsRegistry();
  state::StopOnlineUsersRegistry();
  state::StopUsersRegistry();
  state::StopChannelsRegistry();
}

// Edits a copy of the whole record and writes it back, because SetChannel overwrites every field;
// starting from the current record keeps the fields that change leaves alone. The reference is
// taken before the edit, so a new name still lands on the same channel. It also serves changes of
// visibility and access.
void RenameChannel(const std::u16string& name, const std::function<void(state::Channel&)>& change) {
  const state::ChannelRef ref = state::SearchChannel(name);
  state::Channel record = state::GetChannel(ref);
  change(record);
  state::SetChannel(ref, record);
}

// Bits, so a row can name several lists at once: all three together are 1 | 2 | 4 = 7.
enum Lists : unsigned { kOnline = 1, kChannels = 2, kMembers = 4 };

struct Kept {
  std::u16string online, channels, members;
};

// Goes through the functions that keep their text, so a call also leaves a kept text behind for
// the next change to outdate. Members are those of "main" only; a change in another channel's
// members would not show here.
Kept KeptNow() {
  return {OnlineUsersResult(), VisibleChannelsResult(), ChannelUsersResult(u"main")};
}

struct Change {
  const char* what;
  std::function<void()> make;
  unsigned alters;  // the lists whose text must differ afterwards
};

// Works in both directions: a list named in alters must differ, and a list not named must stay
// equal. Membership rows name kMembers alone, since the channel list prints the users_online
// stored in the channel's record and does not count memberships.
TEST(ListReplies, EveryChangeThatAltersAListRebuildsIt) {
  const std::vector<Change> changes = {
      {"a user enters the chat", [] { state::AddOnlineUser(state::SearchUser(u"carol"), u"", u"", u"", false, 0); },
       kOnline},
      {"a user leaves the chat", [] { state::DeleteOnlineUser(u"bob"); }, kOnline},
      {"a user's state", [] { state::SetOnlineUserState(u"alice", u"busy"); }, kOnline},
      {"a user's sex through the chat", [] { state::SetOnlineUserSex(u"alice", 1); }, kOnline},
      {"a registered user's address and sex",
       [] { state::UpdateUser(state::SearchUser(u"alice"), u"c9", u"10.9.9.9", 1); }, kOnline},
      {"a registered user's sex", [] { state::SetUserSex(state::SearchUser(u"alice"), 1); }, kOnline},
      {"the users registry emptied under the chat", [] { state::StopUsersRegistry(); }, kOnline},
      {"a user joins a channel", [] { state::AddUserChannel(u"carol", u"main"); }, kMembers},
      {"a user parts a channel", [] { state::RemoveUserChannel(u"alice", u"main"); }, kMembers},
      {"a user leaves every channel", [] { state::RemoveUserFromAllChannels(u"bob"); }, kMembers},
      {"a channel renamed", [] { RenameChannel(u"side", [](state::Channel& c) { c.name = u"aside"; }); }, kChannels},
      {"a channel hidden", [] { RenameChannel(u"side", [](state::Channel& c) { c.visible = false; }); }, kChannels},
      {"a channel shown", [] { RenameChannel(u"hidden", [](state::Channel& c) { c.visible = true; }); }, kChannels},
      {"a channel's access", [] { RenameChannel(u"main", [](state::Channel& c) { c.access = true; }); }, kChannels},
      {"a channel's topic", [] { state::SetChannelTopic(u"main", u"New topic", u"alice", 5); }, kChannels},
      {"a channel's count of users", [] { state::SetChannelUsersOnline(u"main", 3); }, kChannels},
      {"a channel added", [] { state::AddChannel(u"new", 0, u""); }, kChannels},
      {"the plug-in stopped", [] { StopChat(); }, kOnline | kChannels | kMembers},
      {"the plug-in stopped and started with other data (a cache reload)",
       [] {
         // No list is asked for between the stop and the start, so the texts kept before the stop
         // are the ones that could wrongly come back.
         StopChat();
         StartChat();
         // These three changes touch one list each. Without them the reloaded chat would give the
         // same texts as before, and a stale text could not be told from a rebuilt one.
         state::SetOnlineUserState(u"alice", u"back");
         state::SetChannelTopic(u"main", u"Reloaded", u"bob", 7);
         state::AddUserChannel(u"carol", u"main");
       },
       kOnline | kChannels | kMembers},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    // Every row starts from the same data, so the rows do not depend on their order.
    StartChat();
    const Kept before = KeptNow();
    // Asked twice: the second answer is the kept text.
    const Kept again = KeptNow();
    ASSERT_EQ(U8(again.online), U8(before.online));
    change.make();
    const Kept after = KeptNow();
    // The Build functions give the expected text straight from the registries as they are after
    // the change.
    EXPECT_EQ(U8(after.online), U8(BuildOnlineUsersResult()));
    EXPECT_EQ(U8(after.channels), U8(BuildVisibleChannelsResult()));
    EXPECT_EQ(U8(after.members), U8(BuildChannelUsersResult(u"main")));
    // Compares two truth values. For a row with alters = kMembers (4), 4 & 1 is 0, so the online
    // text must be unchanged, while 4 & 4 is not 0, so the members text must differ.
    EXPECT_EQ(after.online != before.online, (change.alters & kOnline) != 0);
    EXPECT_EQ(after.channels != before.channels, (change.alters & kChannels) != 0);
    EXPECT_EQ(after.members != before.members, (change.alters & kMembers) != 0);
  }
}

TEST(ListReplies, KeptTextsAreTheFreshTexts) {
  StartChat();
  // Bob was added with his last argument set to 1, which hides his address: the text shows N/A,
  // with the slash escaped.
  EXPECT_EQ(U8(OnlineUsersResult()), R"([{"name":"alice","sex":0,"ip":"10.0.0.1","state":"here"},)"
                                     R"({"name":"bob","sex":1,"ip":"N\/A","state":"away"}])");
  // "hidden" is left out, and the empty topic of "side" is written as null.
  EXPECT_EQ(U8(VisibleChannelsResult()), R"([{"name":"main","topic":"Welcome","users_online":2,"access":0},)"
                                         R"({"name":"side","topic":null,"users_online":1,"access":0}])");
  // Each channel's members are kept apart.
  EXPECT_EQ(U8(ChannelUsersResult(u"main")), R"(["alice","bob"])");
  EXPECT_EQ(U8(ChannelUsersResult(u"side")), R"(["bob"])");
  EXPECT_EQ(U8(ChannelUsersResult(u"main")), R"(["alice","bob"])");
  EXPECT_EQ(U8(ChannelUsersResult(u"none")), "[]");
  // Alice joins after bob yet is listed first, as members are sorted by name and not by time of
  // joining.
  state::AddUserChannel(u"alice", u"side");
  EXPECT_EQ(U8(ChannelUsersResult(u"side")), R"(["alice","bob"])");
}

TEST(ListReplies, ReadersDuringChangesGetWholeTextsAndEndOnTheCurrentOne) {
  StartChat();
  constexpr int kChanges = 2000;
  std::atomic<bool> done{false};
  // Readers only count bad texts; the count is checked on the test's own thread after they have
  // ended.
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!done.load()) {
        const auto online = ParseReply(OnlineUsersResult());
        const auto members = ParseReply(ChannelUsersResult(u"main"));
        const auto channels = ParseReply(VisibleChannelsResult());
        // Every text is one whole list: two users in the chat, two or three members, two visible channels.
        if (!online.is_array() || online.size() != 2 || !members.is_array() || members.size() < 2 ||
            members.size() > 3 || !channels.is_array() || channels.size() != 2)
          ++torn;
      }
    });
  for (int i = 0; i < kChanges; ++i) {
    const std::u16string number = platform::Utf8ToUtf16(std::to_string(i));
    // Neither this change nor the topic changes how many entries a list has, which is what lets
    // the readers check sizes alone.
    state::SetOnlineUserState(u"alice", u"state " + number);
    state::SetChannelTopic(u"side", u"topic " + number, u"bob", i);
    // Even rounds remove carol and odd ones add her, so "main" has two or three members at any
    // time. Round 0 removes her while she is absent, and round 1999, the last, leaves her in.
    if (i % 2) {
      state::AddUserChannel(u"carol", u"main");
    } else {
      state::RemoveUserChannel(u"carol", u"main");
    }
  }
  // Must come before the joins, as the readers loop until they see it. The joins in turn must come
  // before the test returns, because the readers use its local variables.
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(U8(OnlineUsersResult()), U8(BuildOnlineUsersResult()));
  EXPECT_EQ(U8(VisibleChannelsResult()), U8(BuildVisibleChannelsResult()));
  EXPECT_EQ(U8(ChannelUsersResult(u"main")), U8(BuildChannelUsersResult(u"main")));
  // Pins the text to the last round, kChanges - 1 = 1999, so this number has to follow any change
  // of kChanges.
  EXPECT_NE(U8(OnlineUsersResult()).find("state 1999"), std::string::npos);
}

}  // namespace
}  // namespace rpc
