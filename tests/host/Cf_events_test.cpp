// Host event handlers against the real registries: the watcher rule and its hand-over, the actions and their
// recipients, bounded parsing, and the logged failure texts.
#include "host/Cf_events.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "Action_recorder.h"
#include "common/Image_store.h"
#include "common/Text_utils.h"
#include "common/Translation.h"
#include "core/Plug_init.h"
#include "core/Settings.h"
#include "host/Fake_host.h"
#include "host/Host_buffer.h"
#include "host/Test_home.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "state/Action_outlet.h"
#include "state/Auth_queue.h"
#include "state/Channel_watchers.h"
#include "state/Channels.h"
#include "state/Connections.h"
#include "state/Connections_testing.h"
#include "state/Memberships.h"
#include "state/Online_users.h"
#include "state/Registries.h"
#include "state/Users.h"

namespace {

using host::BufferWriter;

// Feeds raw event buffers to host::DispatchHostEvent and checks two results: the state of the
// registries, and the actions sent to client connections. Actions are caught by a recorder that
// the fixture installs and are kept in g_sent as SentAction entries, in the order of sending. The
// usual path is VirtualUser to bring a connection into the chat, VirtualUserJoins to put it into a
// channel, ClearSent to drop what this caused, and then the event under test. Many tests rest on
// the watcher rule: of the copies the host sends to several virtual users in a channel, only the
// watcher's is acted on.
struct SentAction {
  std::u16string conn_id;
  std::u16string name;
  std::u16string result;
  bool complete;
};

// Guards g_sent; the recorder, Sent, ClearSent and TearDown all take it before touching the list.
std::mutex g_sent_mutex;
std::vector<SentAction> g_sent;

// The handlers have done their work when this returns, so a test can check registries and sent
// actions straight after the call.
void Event(int32_t code, const std::vector<uint8_t>& buffer) {
  host::DispatchHostEvent(code, buffer.data(), static_cast<int32_t>(buffer.size()));
}

// Connections, chat registries and the recorder are process-wide, so SetUp and TearDown both clear
// the connections, and the recorded actions are emptied after each test. Each test starts with one
// channel, main, which has no users and the topic "old topic".
class HostEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    test_home::DataFolder();
    fake_host::Install();
    state::test_seams::ClearConnections();
    state::StartChatRegistries();
    state::StartConnectionsRegistry();
    test_support::SetActionRecorder(
        [](const state::ConnRef& conn, const std::u16string& name, const std::u16string& result, bool complete) {
          // The connection's id is looked up while the action is being sent, so the record stays
          // comparable even if the connection changes later.
          std::lock_guard lock(g_sent_mutex);
          g_sent.push_back({state::GetConnectionId(conn), name, result, complete});
        });
    state::AddChannel(u"main", 0, u"old topic");
    log_mark_ = test_home::LogText().size();
  }

  void TearDown() override {
    // The recorder goes first, so nothing sent while the registries stop can end up in g_sent.
    test_support::SetActionRecorder(nullptr);
    state::StopChatRegistries();
    state::test_seams::ClearConnections();
    fake_host::Uninstall();
    std::lock_guard lock(g_sent_mutex);
    g_sent.clear();
  }

  // Returns a copy made under the lock, so a list held by a test does not change when later events
  // add actions.
  static std::vector<SentAction> Sent() {
    std::lock_guard lock(g_sent_mutex);
    return g_sent;
  }
  static void ClearSent() {
    std::lock_guard lock(g_sent_mutex);
    g_sent.clear();
  }
  std::u16string NewLog() const { return test_home::LogSince(log_mark_); }

  // A client connection whose virtual user the host lets in (1078 completing its request).
  std::u16string VirtualUser(const std::u16string& name) {
    // A search that finds nothing gives a user with an empty name, so a name is registered only if
    // a test has not already done so.
    if (!state::GetUser(state::SearchUser(name)).name.size()) state::AddUser(name, u"0", u"", 0, 0);
    const std::u16string id = state::AddConnection(u"test", u"10.0.0.5", 0, false, state::kTransportHttp);
    // The request has to be queued before the 1078 is sent: it is what links the name in the event
    // to this connection.
    state::AddAuthRequest(state::SearchConnectionById(id), name);
    Event(1078, BufferWriter().WriteString(name).WriteString(u"10.0.0.5").WriteInt32(0).Take());
    return id;
  }

  // A virtual user joins a channel (1062), the host answering the members when asked.
  void VirtualUserJoins(const std::u16string& name, const std::u16string& channel,
                        const std::vector<std::u16string>& host_members) {
    BufferWriter members;
    members.WriteInt32(static_cast<int32_t>(host_members.size()));
    for (const auto& m : host_members) members.WriteString(m).WriteString(u"1.1.1.1").WriteInt32(0);
    // The member list is set for every join, but the host is asked for it only when the channel
    // has no watcher yet. For a second virtual user the list given here has no effect.
    fake_host::SetReply(1081, members.Take());
    Event(1062, BufferWriter().WriteString(name).WriteString(channel).WriteString(u"").WriteString(u"").Take());
  }

  // The receiver is the virtual user whose copy this is, and the user is the one who joined.
  // Keeping them apart lets a test send the same join once as the watcher's copy and once as
  // another's.
  static std::vector<uint8_t> Joined(const std::u16string& receiver, const std::u16string& channel,
                                     const std::u16string& user) {
    return BufferWriter()
        .WriteString(receiver)
        .WriteString(channel)
        .WriteString(user)
        .WriteString(u"ip")
        .WriteInt32(0)
        .Take();
  }
  static std::vector<uint8_t> Left(const std::u16string& receiver, const std::u16string& channel,
                                   const std::u16string& user) {
    return BufferWriter().WriteString(receiver).WriteString(channel).WriteString(user).Take();
  }
  // The sender is always bob. An announced size of -1 stands for the image's real size; another
  // value from 0 upwards makes the buffer claim more or fewer bytes than follow.
  static std::vector<uint8_t> Message(const std::u16string& receiver, const std::u16string& channel,
                                      const std::u16string& text, int32_t mode, const std::string& image,
                                      int32_t announced_image_size = -1) {
    auto buffer = BufferWriter()
                      .WriteString(receiver)
                      .WriteString(u"bob")
                      .WriteString(u"ip")
                      .WriteInt32(0)
                      .WriteString(channel)
                      .WriteInt32(mode)
                      .WriteString(text)
                      .WriteInt32(announced_image_size >= 0 ? announced_image_size : static_cast<int32_t>(image.size()))
                      .Take();
    // The image follows its length as raw bytes. WriteString would not do, since it writes two
    // bytes per character.
    buffer.insert(buffer.end(), image.begin(), image.end());
    return buffer;
  }

  size_t log_mark_ = 0;
};

TEST_F(HostEvents, EnteringUserCompletesItsRequestThenEveryoneInChatHearsOfIt) {
  state::AddUser(u"ann", u"0", u"", 0, 0);
  const std::u16string other = VirtualUser(u"zed");
  ClearSent();
  fake_host::SetReply(1063, BufferWriter()
                                .WriteString(u"10.9.9.9")
                                .WriteString(u"")
                                .WriteString(u"PC-9")
                                .WriteInt32(1)
                                .WriteString(u"busy")
                                .WriteString(u"x1")
                                .WriteInt32(1)
                                .WriteInt32(5)
                                .WriteString(u"x2")
                                .Take());
  const std::u16string waiting = state::AddConnection(u"t", u"1.2.3.4", 0, false, state::kTransportHttp);
  state::AddAuthRequest(state::SearchConnectionById(waiting), u"ann");
  Event(1078, BufferWriter().WriteString(u"ann").WriteString(u"1.2.3.4").WriteInt32(-1).Take());

  const auto sent = Sent();
  // One user_auth_state for the waiting connection, then one user_connect for each of the two
  // connections in the chat.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].conn_id, waiting);
  EXPECT_EQ(sent[0].name, u"user_auth_state");
  EXPECT_EQ(sent[0].result, u"9");
  // The event's -1 is written as an unsigned 32-bit number, 2^32 - 1 = 4294967295.
  const std::u16string action = u"\"ip\":\"1.2.3.4\",\"name\":\"ann\",\"sex\":\"4294967295\"";
  EXPECT_EQ(sent[1].conn_id, other);  // registry order
  // The newly entered connection hears of its own entry too, so its state must be changed before
  // the receivers are gathered.
  EXPECT_EQ(sent[2].conn_id, waiting);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(sent[i].name, u"user_connect");
    EXPECT_EQ(sent[i].result, action);
    EXPECT_FALSE(sent[i].complete);
  }
  const auto user = state::GetUser(state::SearchUser(u"ann"));
  EXPECT_EQ(user.computer_id, u"PC-9");
  EXPECT_EQ(user.ip, u"10.9.9.9");
  EXPECT_EQ(user.sex, 1);
  const auto online = state::GetAllOnlineUsers();
  ASSERT_EQ(online.size(), 2u);
  EXPECT_EQ(online[1].state, u"busy");
  EXPECT_EQ(online[1].extra_number, 5);
  // Entry uses up the request; one left behind could be matched by a later event for the same
  // name.
  EXPECT_FALSE(state::AuthRequestExists(state::SearchAuthRequest(u"ann")));
}

TEST_F(HostEvents, AnEntryOfANameTheRegistryDoesNotKnowRegistersItSoTheUserHasItsName) {
  // The host may report the first login before the registration (1081), or the user registered after the load.
  const std::u16string id = state::AddConnection(u"t", u"1.2.3.4", 0, false, state::kTransportHttp);
  state::AddAuthRequest(state::SearchConnectionById(id), u"newbie");
  Event(1078, BufferWriter().WriteString(u"newbie").WriteString(u"10.1.1.1").WriteInt32(1).Take());

  const state::ConnRef conn = state::SearchConnectionById(id);
  // 9 is the state of a connection whose user has entered; the 1079 at the end of this test turns
  // it into 6.
  EXPECT_EQ(state::GetConnectionAuthState(conn), 9);
  EXPECT_EQ(state::GetConnectionUserName(conn), u"newbie");
  // The search by user name must lead to this same connection, since events from the host identify
  // a user by name and not by connection id.
  EXPECT_EQ(state::SearchConnectionByUserName(u"newbie"), conn);
  const auto user = state::GetUser(state::SearchUser(u"newbie"));
  EXPECT_EQ(user.name, u"newbie");
  EXPECT_FALSE(user.ip_hidden);
  const auto online = state::GetAllOnlineUsers();
  ASSERT_EQ(online.size(), 1u);
  EXPECT_EQ(state::GetUserName(online[0].user), u"newbie");
  // Leaving the chat finds the connection by that name.
  Event(1079, BufferWriter().WriteString(u"newbie").Take());
  EXPECT_EQ(state::GetConnectionAuthState(conn), 6);
}

TEST_F(HostEvents, AWatchedChannelCountsItsMembersAndNoChannelQueryResetsTheCount) {
  state::AddChannel(u"room", 3, u"");
  state::AddChannel(u"elsewhere", 7, u"");
  // Looks the channel up anew on each call, so every check sees the count as the latest event left
  // it.
  auto count = [](const std::u16string& channel) {
    return state::GetChannel(state::SearchChannel(channel)).users_online;
  };
  VirtualUser(u"v1");
  VirtualUser(u"v2");
  // The host's channel information carries no count (1064 answers none here), the members do.
  VirtualUserJoins(u"v1", u"room", {u"ann", u"bob", u"v1"});
  EXPECT_EQ(count(u"room"), 3u);
  Event(1072, Joined(u"v1", u"room", u"cid"));
  // v1 watches room, so its copy of cid's join counts: 3 + 1 = 4.
  EXPECT_EQ(count(u"room"), 4u);
  VirtualUserJoins(u"v2", u"room", {});
  // The member list set for this join is empty but is not asked for; v2 is simply added to the
  // members already known, giving 5.
  EXPECT_EQ(count(u"room"), 5u);
  Event(1073, Left(u"v1", u"room", u"ann"));
  EXPECT_EQ(count(u"room"), 4u);
  // A 1079 names no channel, so the handler itself has to take bob out of the channels he was a
  // member of.
  Event(1079, BufferWriter().WriteString(u"bob").Take());
  EXPECT_EQ(count(u"room"), 3u);
  Event(1079, BufferWriter().WriteString(u"v1").Take());  // the watcher leaves the chat: v2 watches
  // ann, bob and v1 are gone, which leaves cid and v2.
  EXPECT_EQ(count(u"room"), 2u);
  // The last virtual user leaves: nobody keeps the members any more, the last count known stays.
  Event(1073, Left(u"v2", u"room", u"v2"));
  // With v2 gone no virtual user is left to receive copies. The count stays at 1, for cid, the
  // last member known.
  EXPECT_FALSE(state::IsChannelWatched(u"room"));
  EXPECT_EQ(count(u"room"), 1u);
  // A channel nobody of ours is in keeps the count of the cache load.
  EXPECT_EQ(count(u"elsewhere"), 7u);
}

TEST_F(HostEvents, RefusalSetsTheReasonStateAndRegistrationAddsAUser) {
  const std::u16string id = state::AddConnection(u"t", u"1.2.3.4", 0, false, state::kTransportHttp);
  state::AddAuthRequest(state::SearchConnectionById(id), u"ann");
  Event(1090, BufferWriter().WriteString(u"ann").WriteInt32(7).Take());
  // Reason 7 from the host appears as state 17 of the connection.
  EXPECT_EQ(state::GetConnectionAuthState(state::SearchConnectionById(id)), 17);
  Event(1090, BufferWriter().WriteString(u"nobody").WriteInt32(2).Take());  // no request: nothing changes
  // Only the first refusal had a waiting request, so only that one led to an action.
  EXPECT_EQ(Sent().size(), 1u);

  // The event carries no computer id, which is therefore stored as "0", and the 3 at its end is
  // stored as sex 1.
  Event(1081, BufferWriter().WriteString(u"new").WriteString(u"5.5.5.5").WriteInt32(3).Take());
  const auto user = state::GetUser(state::SearchUser(u"new"));
  EXPECT_EQ(user.computer_id, u"0");
  EXPECT_EQ(user.sex, 1);
  EXPECT_FALSE(user.ip_hidden);
  EXPECT_EQ(NewLog(), u"");
}

TEST_F(HostEvents, FirstVirtualUserInAChannelWatchesItAndReadsTheHostMembers) {
  const std::u16string c = VirtualUser(u"C");
  // 25569.5 counts days: 25569 is 1 January 1970, and the half day after it makes 43200 seconds,
  // the topic_time expected below.
  fake_host::SetReply(1064, BufferWriter()
                                .WriteString(u"new topic")
                                .WriteString(u"A")
                                .WriteDouble(25569.5)
                                .WriteString(u"welcome")
                                .WriteInt32(3)
                                .WriteInt32(1)
                                .WriteInt32(0)
                                .WriteInt32(0)
                                .Take());
  // Drops the actions caused by C entering the chat, so the single action counted below belongs to
  // the join.
  ClearSent();
  VirtualUserJoins(u"C", u"main", {u"B", u"A\"q", u"C"});
  EXPECT_TRUE(state::IsChannelWatcher(u"C", u"main"));
  // The registry returns the members sorted, A"q before B, whereas the action below lists them in
  // the order the host gave them. The quotation mark in the name must be escaped there, or the
  // client would receive broken JSON.
  EXPECT_EQ(state::GetChannelUsers(u"main"), (state::StringList{u"A\"q", u"B", u"C"}));
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].conn_id, c);
  EXPECT_EQ(sent[0].name, u"virtual_user_channel_connect");
  EXPECT_EQ(
      sent[0].result,
      u"\"channel\":\"main\",\"greeting\":\"welcome\",\"topic\":\"new topic\",\"users\":[\"B\",\"A\\\"q\",\"C\"]");
  const auto channel = state::GetChannel(state::SearchChannel(u"main"));
  EXPECT_EQ(channel.topic_time, 43200);
  EXPECT_EQ(channel.topic_author, u"A");
  // The member list is the last thing asked for on a first join; the channel's information was
  // requested before it.
  EXPECT_EQ(fake_host::DataRequests().back().id, 1081);
}

TEST_F(HostEvents, ASecondVirtualUserGetsTheRegistryMembersAndOnlyTheWatchersCopiesCount) {
  VirtualUser(u"v1");
  const std::u16string v2 = VirtualUser(u"v2");
  VirtualUserJoins(u"v1", u"main", {u"v1", u"zed"});
  // Taken after v1's join, which does ask the host, so that any request made for v2 would raise
  // the number.
  const size_t requests = fake_host::DataRequests().size();
  ClearSent();
  VirtualUserJoins(u"v2", u"main", {});
  EXPECT_EQ(fake_host::DataRequests().size(), requests);  // nothing asked of the host
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].conn_id, v2);
  // The list comes from the registry: sorted, with zed known from v1's join and with v2 already
  // included.
  EXPECT_NE(Sent()[0].result.find(u"\"users\":[\"v1\",\"v2\",\"zed\"]"), std::u16string::npos);
  EXPECT_TRUE(state::IsChannelWatcher(u"v1", u"main"));

  // The host's copies for v2 change nothing; v1's copy is handled once.
  ClearSent();
  Event(1072, Joined(u"v2", u"main", u"eve"));
  Event(1070, Message(u"v2", u"main", u"x", 0, "abc"));
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(state::IsUserInChannel(u"eve", u"main"));
  Event(1072, Joined(u"v1", u"main", u"eve"));
  EXPECT_TRUE(state::IsUserInChannel(u"eve", u"main"));
  // One host event becomes one action per connection in the channel. If v2's copy were handled as
  // well, each client would hear of the same join twice.
  ASSERT_EQ(Sent().size(), 2u);  // both virtual users' connections are in the channel
  EXPECT_EQ(Sent()[0].name, u"user_channel_connect");
  EXPECT_EQ(Sent()[0].result, u"\"channel\":\"main\",\"user\":\"eve\"");
}

TEST_F(HostEvents, WatchPassesToAnotherVirtualUserWhenTheWatcherLeaves) {
  VirtualUser(u"v1");
  const std::u16string v2 = VirtualUser(u"v2");
  VirtualUserJoins(u"v1", u"main", {u"v1", u"zed"});
  VirtualUserJoins(u"v2", u"main", {});
  ClearSent();

  // The host sends the leave to both virtual users, the leaver first.
  Event(1073, Left(u"v1", u"main", u"v1"));
  // This second copy reports a leave that has already been handled. Although the watch passes to
  // v2, it must not add a third action or change the members again.
  Event(1073, Left(u"v2", u"main", u"v1"));
  auto sent = Sent();
  // v1 is told about its own leave as well, which works only if the receivers are gathered before
  // v1 is removed.
  ASSERT_EQ(sent.size(), 2u);  // once to each member connection, computed before the removal
  EXPECT_EQ(sent[0].name, u"user_channel_disconnect");
  EXPECT_TRUE(state::IsChannelWatcher(u"v2", u"main"));
  EXPECT_FALSE(state::IsUserInChannel(u"v1", u"main"));

  ClearSent();
  // The same kind of copy for v2 was ignored while v1 watched; now it is the one that counts, and
  // v2's is the only connection left in the channel.
  Event(1070, Message(u"v2", u"main", u"still here", 0, ""));
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].conn_id, v2);
  // A message without an image has no image key at all, rather than an empty or null one.
  EXPECT_EQ(sent[0].result, u"\"channel\":\"main\",\"message\":\"still here\",\"mode\":\"0\",\"sender\":\"bob\"");

  // The last virtual user leaves the chat: nobody watches, and the next to join reads the members again.
  Event(1079, BufferWriter().WriteString(u"v2").Take());
  EXPECT_FALSE(state::IsChannelWatched(u"main"));
  // zed was still a member, but without a watcher the list can no longer be kept up to date, so it
  // is emptied.
  EXPECT_TRUE(state::GetChannelUsers(u"main").empty());
  VirtualUser(u"v3");
  VirtualUserJoins(u"v3", u"main", {u"zed", u"v3"});
  EXPECT_TRUE(state::IsChannelWatcher(u"v3", u"main"));
  // zed is back because the host's list was read again for v3, not because of an old entry.
  EXPECT_EQ(state::GetChannelUsers(u"main"), (state::StringList{u"v3", u"zed"}));
}

TEST_F(HostEvents, WatcherLeavingTheChatHandsItsChannelsOver) {
  VirtualUser(u"v1");
  VirtualUser(u"v2");
  VirtualUserJoins(u"v1", u"main", {u"v1"});
  VirtualUserJoins(u"v2", u"main", {});
  // No 1073 comes before this, so leaving the chat must by itself remove v1 from main and pass on
  // the watch.
  Event(1079, BufferWriter().WriteString(u"v1").Take());
  EXPECT_TRUE(state::IsChannelWatcher(u"v2", u"main"));
  EXPECT_EQ(state::GetChannelUsers(u"main"), state::StringList{u"v2"});
  // Only v1's connection changes state; v2 stays entered.
  EXPECT_EQ(state::GetConnectionAuthState(state::SearchConnectionByUserName(u"v2")), 9);
}

TEST_F(HostEvents, MessagesStoreTheirImageAndMalformedImagesAreLeftOut) {
  const auto folder = core::DataFolder() + u"event-images";
  ASSERT_TRUE(platform::CreateFolderTree(folder));
  // The current settings are copied and only the folder is changed, because ReplaceSettings takes
  // a complete set. The folder has to be in place before the first message, as the handler stores
  // images there.
  auto settings = core::CurrentSettings();
  settings.local_folder = folder;
  core::ReplaceSettings(settings);
  VirtualUser(u"v1");
  VirtualUserJoins(u"v1", u"main", {u"v1"});
  ClearSent();

  // The four letters serve as the image's bytes and are stored as they come, without being checked
  // for a picture format. The empty text turns into null, and mode -1 into 4294967295.
  Event(1070, Message(u"v1", u"main", u"", -1, "JPEG"));
  // Five bytes are announced and four follow. The message itself still goes out, only without an
  // image.
  Event(1070, Message(u"v1", u"main", u"big", 1, "JPEG", 5));  // announces more bytes than it has
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  const auto& first = sent[0].result;
  const size_t at = first.find(u"\"image\":\"");
  ASSERT_NE(at, std::u16string::npos) << platform::Utf16ToUtf8(first);
  // The key with its quotation marks and colon is 9 characters long, so the name starts at at + 9;
  // it is 32 characters long and differs from run to run, which is why it is cut out of the
  // result.
  const std::u16string image = first.substr(at + 9, 32);
  EXPECT_EQ(first, u"\"channel\":\"main\",\"image\":\"" + image +
                       u"\",\"message\":null,\"mode\":\"4294967295\",\"sender\":\"bob\"");
  // The stored bytes are read back through the name the client was given; SlBFRw== is JPEG in
  // Base64.
  EXPECT_EQ(common::LoadImageBase64(image), u"SlBFRw==");
  EXPECT_EQ(sent[1].result, u"\"channel\":\"main\",\"message\":\"big\",\"mode\":\"1\",\"sender\":\"bob\"");
  // One file for two messages: the malformed image must not leave a partial file behind.
  EXPECT_EQ(common::CountImageFiles(folder), 1);
}

TEST_F(HostEvents, TopicStatusAndIconReachTheRegistriesAndTheClients) {
  VirtualUser(u"v1");
  VirtualUserJoins(u"v1", u"main", {u"v1"});
  ClearSent();
  // After receiver and channel come the editor's name, address and a number, with the new topic
  // last. v1 has to be the watcher for this copy to count.
  Event(1071, BufferWriter()
                  .WriteString(u"v1")
                  .WriteString(u"main")
                  .WriteString(u"bob")
                  .WriteString(u"")
                  .WriteInt32(0)
                  .WriteString(u"новая")
                  .Take());
  const auto channel = state::GetChannel(state::SearchChannel(u"main"));
  EXPECT_EQ(channel.topic, u"новая");
  EXPECT_EQ(channel.topic_author, u"bob");
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].name, u"channel_topic_changed");
  // The event carries no time, so the expected timestamp is taken from the registry: client and
  // registry must show the same one.
  EXPECT_EQ(Sent()[0].result, u"\"channel\":\"main\",\"timestamp\":\"" + common::IntToText(channel.topic_time) +
                                  u"\",\"topic\":\"новая\",\"topic_editor\":\"bob\"");

  ClearSent();
  // Status and icon events begin with the user they are about and name neither receiver nor
  // channel. They differ in their last field, a text for 1077 and an integer for 1076.
  Event(1077, BufferWriter().WriteString(u"v1").WriteString(u"").WriteInt32(0).WriteString(u"away").Take());
  Event(1076, BufferWriter().WriteString(u"v1").WriteString(u"").WriteInt32(0).WriteInt32(1).Take());
  Event(1077, BufferWriter().WriteString(u"ghost").WriteString(u"").WriteInt32(0).WriteString(u"x").Take());
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].result, u"\"state\":\"away\",\"user\":\"v1\"");
  EXPECT_EQ(sent[1].result, u"\"sex\":\"1\",\"user\":\"v1\"");
  EXPECT_EQ(sent[2].name, u"user_state_changed");  // sent although nobody is called ghost
  EXPECT_EQ(state::GetAllOnlineUsers()[0].state, u"away");
}

TEST_F(HostEvents, ShortOrMalformedBuffersAreLoggedWithTheEventsTemplate) {
  // v1 has to watch main, so that the channel events below are not passed over as another virtual
  // user's copies before their missing part is read.
  VirtualUser(u"v1");
  VirtualUserJoins(u"v1", u"main", {u"v1"});
  ClearSent();
  // Each buffer ends too early for its event or carries an impossible length. Two bytes cannot
  // hold a string's length, -7 is negative, and 1000 announces far more text than follows. The
  // text is the part of the log line that names the event.
  const struct {
    int32_t code;
    std::vector<uint8_t> buffer;
    std::u16string text;
  } cases[] = {
      {1078, BufferWriter().WriteString(u"ann").Take(), u"входа пользователя в чат"},
      {1079, {1, 0}, u"выхода пользователя из чата"},
      {1090, BufferWriter().WriteString(u"ann").Take(), u"неудачной авторизации пользователя"},
      {1062, BufferWriter().WriteString(u"v1").Take(), u"входа виртуального пользователя в канал"},
      {1072, BufferWriter().WriteString(u"v1").WriteString(u"main").Take(), u"входа пользователя в канал"},
      {1073, BufferWriter().WriteString(u"v1").WriteString(u"main").WriteInt32(-7).Take(),
       u"выхода пользователя из канала"},
      {1070, BufferWriter().WriteString(u"v1").WriteInt32(1000).Take(), u"получения опубликованного сообщения"},
      {1071, BufferWriter().WriteString(u"v1").WriteString(u"main").WriteString(u"a").Take(), u"изменения темы канала"},
      {1076, BufferWriter().WriteString(u"v1").Take(), u"изменения иконки пользователя"},
      {1077, {}, u"изменения статуса пользователя"},
  };
  for (const auto& c : cases) {
    // A new mark for each case makes sure the line found was written for this event and not for an
    // earlier one.
    const size_t mark = test_home::LogText().size();
    Event(c.code, c.buffer);
    const auto log = test_home::LogSince(mark);
    EXPECT_NE(log.find(u"[warn] [События] Произошла ошибка при обработке события " + c.text + u". Ошибка: \""),
              std::u16string::npos)
        << c.code << ": " << platform::Utf16ToUtf8(log);
  }
  host::DispatchHostEvent(1078, nullptr, 100);  // a null buffer reads as empty, whatever its size says
  host::DispatchHostEvent(1081, nullptr, 0);
  // Only the first ten characters of the translated text are looked for, so the check does not
  // depend on how the rest of the line is filled in.
  EXPECT_NE(NewLog().find(common::Translate(u"OnUserRegisteredError").substr(0, 10)), std::u16string::npos);
  host::DispatchHostEvent(1234, nullptr, 0);  // not an event of the plug-in
  // None of the failed events may send anything to a client, not even the ones whose first fields
  // could be read.
  EXPECT_TRUE(Sent().empty());
}

}  // namespace

namespace {

TEST_F(HostEvents, RandomBuffersAreRefusedWithinTheirBoundsAndHandlersKeepWorking) {
  VirtualUser(u"v1");
  VirtualUserJoins(u"v1", u"main", {u"v1"});
  // A fixed seed gives the same 3000 buffers on every run, so a failure can be repeated. The
  // unsigned arithmetic wraps at 32 bits, which the language defines.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 3000; ++round) {
    const int32_t code =
        std::vector<int32_t>{1062, 1070, 1071, 1072, 1073, 1076, 1077, 1078, 1079, 1081, 1090}[next() % 11];
    // Sizes run from 0 to 39 bytes, so empty buffers and ones too short for a single length occur
    // as well.
    std::vector<uint8_t> buffer(next() % 40);
    // Takes bits 16 to 23 of each number, because the lowest bits of such a generator repeat after
    // very few steps.
    for (auto& b : buffer) b = static_cast<uint8_t>(next() >> 16);
    // Small counts now and then, so that some strings are read before the buffer runs out.
    if (buffer.size() >= 4 && next() % 2)
      buffer[0] = static_cast<uint8_t>(next() % 4), buffer[1] = buffer[2] = buffer[3] = 0;
    // The exact bytes live in their own allocation, so a read past them is caught by the sanitizers.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[buffer.size() + 1]);
    std::copy(buffer.begin(), buffer.end(), exact.get());
    host::DispatchHostEvent(code, exact.get(), static_cast<int32_t>(buffer.size()));
  }
  // Random events may have sent actions of their own, so the list is emptied before the final
  // check.
  ClearSent();
  Event(1077, BufferWriter().WriteString(u"v1").WriteString(u"").WriteInt32(0).WriteString(u"back").Take());
  ASSERT_FALSE(Sent().empty());
  // A well-formed event after all the refused ones must still reach v1's connection, which shows
  // that no failure left a lock held or a registry unusable.
  EXPECT_EQ(Sent().back().result, u"\"state\":\"back\",\"user\":\"v1\"");
}

}  // namespace
