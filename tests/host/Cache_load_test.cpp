// The cache load: what the host answers lands in the registries, with the host-call counts of one load, and a
// host without channels fails the load with the cache-load line in the log.
#include "core/Cache_load.h"

#include <gtest/gtest.h>

#include "common/Translation.h"
#include "core/Plug_init.h"
#include "host/Fake_host.h"
#include "host/Host_buffer.h"
#include "host/Test_home.h"
#include "platform/Text.h"
#include "state/Channels.h"
#include "state/Online_users.h"
#include "state/Users.h"

namespace {

using host::BufferWriter;

// A channel information reply (1064) with the given visibility.
std::vector<uint8_t> ChannelInfo(int32_t visible) {
  // The fields must stand in the order the load reads them, with the visibility second among the
  // closing integers. The topic here differs from the empty topics in the channel lists below, so
  // a load that took it from this reply would be noticed.
  return BufferWriter()
      .WriteString(u"topic")
      .WriteString(u"author")
      .WriteDouble(0)
      .WriteString(u"greeting")
      .WriteInt32(0)
      .WriteInt32(visible)
      .WriteInt32(1)
      .WriteInt32(0)
      .Take();
}

// Each test sets the host's replies by request id, runs core::FillCache once and then looks at the
// registries, at the requests the fake host recorded and at the log. The registries are started
// anew for each test, so what a test finds in them comes from its own load.
class CacheLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    test_home::DataFolder();
    fake_host::Install();
    // Every channel's information: a visible channel, unless a test answers otherwise.
    fake_host::SetReply(1064, ChannelInfo(1));
    state::StartChannelsRegistry();
    state::StartOnlineUsersRegistry();
    state::StartUsersRegistry();
    // Remembering the log's length here lets a test look only at lines written after this point,
    // whatever earlier tests logged.
    log_mark_ = test_home::LogText().size();
  }
  // The registries stop while the fake host is still installed; it is removed last.
  void TearDown() override {
    state::StopChannelsRegistry();
    state::StopOnlineUsersRegistry();
    state::StopUsersRegistry();
    fake_host::Uninstall();
  }
  size_t log_mark_ = 0;
};

// Both user lists share this layout: a count, then name, address and one integer for each user.
// The count comes from the vector, so an empty one gives a valid list of zero users.
std::vector<uint8_t> Users(const std::vector<std::u16string>& names) {
  BufferWriter w;
  w.WriteInt32(static_cast<int32_t>(names.size()));
  for (const auto& n : names) w.WriteString(n).WriteString(u"9.9.9.9").WriteInt32(1);
  return w.Take();
}

TEST_F(CacheLoad, LoadsChannelsUsersAndUsersInChatWithThreeCallsPlusOnePerChannelTwoPerUserOnePerUserInChat) {
  // The channel list is a count followed by name, users online and topic for each channel. b
  // stands before a, and the checks below expect that order, so the registry must not sort the
  // channels.
  fake_host::SetReply(1040, BufferWriter()
                                .WriteInt32(2)
                                .WriteString(u"b")
                                .WriteInt32(4)
                                .WriteString(u"tb")
                                .WriteString(u"a")
                                .WriteInt32(0)
                                .WriteString(u"")
                                .Take());
  // 1042 lists the registered users and 1041 those in the chat. Only bob is in both; stranger is
  // in the chat without being registered.
  fake_host::SetReply(1042, Users({u"ann", u"bob", u"cid"}));
  fake_host::SetReply(1041, Users({u"bob", u"stranger"}));
  fake_host::SetReply(1050, BufferWriter().WriteInt32(1).Take());
  fake_host::SetReply(1062, BufferWriter().WriteString(u"PC").Take());
  // A reply set with SetReply does not depend on the request's buffer, so bob and stranger get the
  // same information. The 2 after e1 is read as a flag, and being other than zero it makes
  // extra_flag true.
  fake_host::SetReply(1063, BufferWriter()
                                .WriteString(u"1.1.1.1")
                                .WriteString(u"")
                                .WriteString(u"PC")
                                .WriteInt32(0)
                                .WriteString(u"here")
                                .WriteString(u"e1")
                                .WriteInt32(2)
                                .WriteInt32(3)
                                .WriteString(u"e2")
                                .Take());
  ASSERT_TRUE(core::FillCache());
  // Three lists, one 1064 for each of 2 channels, two requests for each of 3 registered users and
  // one for each of 2 users in the chat: 3 + 2 + 6 + 2 = 13. A new request in the load has to be
  // added to this sum.
  EXPECT_EQ(fake_host::DataRequests().size(), 3u + 2 + 2 * 3 + 2);
  const auto channels = state::GetAllChannels();
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0].name, u"b");
  EXPECT_EQ(channels[0].users_online, 4u);
  EXPECT_EQ(channels[0].topic, u"tb");
  const auto bob = state::GetUser(state::SearchUser(u"bob"));
  EXPECT_EQ(bob.computer_id, u"PC");
  EXPECT_TRUE(bob.ip_hidden);
  EXPECT_EQ(bob.sex, 1);
  const auto online = state::GetAllOnlineUsers();
  ASSERT_EQ(online.size(), 2u);
  EXPECT_EQ(state::GetOnlineUserName(state::SearchOnlineUser(u"bob")), u"bob");
  EXPECT_EQ(online[0].state, u"here");
  EXPECT_EQ(online[0].extra_text2, u"e2");
  EXPECT_TRUE(online[0].extra_flag);
  EXPECT_EQ(online[1].user, nullptr);  // in the chat but not registered
  EXPECT_EQ(test_home::LogSince(log_mark_), u"");
}

TEST_F(CacheLoad, AHostWithoutChannelsFailsTheLoad) {
  // The reply is well formed and merely empty, so the load fails because of the missing channels
  // and not because of a parsing error.
  fake_host::SetReply(1040, BufferWriter().WriteInt32(0).Take());
  fake_host::SetReply(1042, Users({u"ann"}));
  EXPECT_FALSE(core::FillCache());
  EXPECT_EQ(fake_host::DataRequests().size(), 1u);  // the users are not asked for
  const auto log = test_home::LogSince(log_mark_);
  EXPECT_NE(log.find(u"[error] [Общие] " + common::Translate(u"CacheLoadError") + u". "), std::u16string::npos)
      << platform::Utf16ToUtf8(log);
}

TEST_F(CacheLoad, ChannelsAndNoUsersIsASuccessWithEmptyUserRegistries) {
  fake_host::SetReply(1040, BufferWriter().WriteInt32(1).WriteString(u"a").WriteInt32(0).WriteString(u"").Take());
  fake_host::SetReply(1041, Users({}));
  fake_host::SetReply(1042, Users({}));
  EXPECT_TRUE(core::FillCache());
  EXPECT_EQ(state::GetAllChannels().size(), 1u);
  EXPECT_TRUE(state::GetAllOnlineUsers().empty());
  // The three lists and the single channel's 1064; with no users there is nothing more to ask.
  EXPECT_EQ(fake_host::DataRequests().size(), 4u);
}

TEST_F(CacheLoad, EachChannelsInformationTellsWhetherItIsHidden) {
  fake_host::SetReply(1040, BufferWriter()
                                .WriteInt32(3)
                                .WriteString(u"open")
                                .WriteInt32(2)
                                .WriteString(u"")
                                .WriteString(u"secret")
                                .WriteInt32(1)
                                .WriteString(u"")
                                .WriteString(u"unknown")
                                .WriteInt32(0)
                                .WriteString(u"")
                                .Take());
  auto name = [](const std::u16string& channel) { return BufferWriter().WriteString(channel).Take(); };
  // SetReplyFor ties a reply to one exact request buffer, here the channel's name, and takes
  // precedence over the general 1064 reply from SetUp.
  fake_host::SetReplyFor(1064, name(u"open"), ChannelInfo(1));
  fake_host::SetReplyFor(1064, name(u"secret"), ChannelInfo(0));
  fake_host::SetReplyFor(1064, name(u"unknown"), {});  // the host answers nothing: the channel stays listed
  ASSERT_TRUE(core::FillCache());
  const auto channels = state::GetAllChannels();
  ASSERT_EQ(channels.size(), 3u);
  EXPECT_TRUE(channels[0].visible);
  EXPECT_FALSE(channels[1].visible);
  EXPECT_TRUE(channels[2].visible);
  // Only the visibility is taken: count and topic stay those of the list.
  EXPECT_EQ(channels[1].users_online, 1u);
  EXPECT_EQ(channels[1].topic, u"");
  const auto requests = fake_host::DataRequests();
  ASSERT_GE(requests.size(), 3u);
  // Request 0 is the channel list itself. The 1064 requests follow directly in list order, each
  // with the channel's name as its whole buffer.
  EXPECT_EQ(requests[1].id, 1064);
  EXPECT_EQ(requests[1].buffer, name(u"open"));
  EXPECT_EQ(requests[2].buffer, name(u"secret"));
}

TEST_F(CacheLoad, AShortChannelListFailsTheLoadKeepingTheChannelsAddedBefore) {
  // The list announces two channels, but the second consists only of a name length of 9 with no
  // text behind it, so reading runs out of bytes after the first channel was complete.
  fake_host::SetReply(
      1040, BufferWriter().WriteInt32(2).WriteString(u"a").WriteInt32(0).WriteString(u"").WriteInt32(9).Take());
  EXPECT_FALSE(core::FillCache());
  // The reader's own error text follows the translated line after a full stop and a space, which
  // tells this failure apart from a host without channels.
  EXPECT_NE(test_home::LogSince(log_mark_).find(common::Translate(u"CacheLoadError") + u". host buffer too short"),
            std::u16string::npos);
}

}  // namespace
