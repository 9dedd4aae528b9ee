// The simulated chat answers the plug-in's commands with the events a real server sends, in its order.
#include "devhost/Chat.h"

#include <gtest/gtest.h>

#include "host/Host_buffer.h"
#include "platform/Text.h"

namespace {

using devhost::Chat;
using devhost::HostEvents;

// Drives devhost::Chat directly and checks the list of events each call returns: their codes,
// their order, their receivers and the bytes in their buffers. The calls build on each other,
// since a virtual user has to connect before it can join, and it hears of a channel only while it
// is a member. Codes and Receivers reduce an event list to plain vectors, so one comparison covers
// number and order at once. The last test turns to Answer, which serves data requests from the
// same chat state.
std::vector<int32_t> Codes(const HostEvents& events) {
  std::vector<int32_t> codes;
  for (const auto& e : events) codes.push_back(e.code);
  return codes;
}

// The receiver field has to be tried before user: a 1072 carries both, for example receiver v1 and
// user v2 when v2 joins a channel v1 is in. An event with neither field gives an empty name.
std::vector<std::string> Receivers(const HostEvents& events) {
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.fields.value("receiver", e.fields.value("user", "")));
  return names;
}

// Both users are registered but not in the chat at the start. Only ann has a password, and main is
// the one channel.
class SimulatedChat : public ::testing::Test {
 protected:
  void SetUp() override {
    chat.AddChannel({"main", "topic", "", 0.0, "hi", true, false, {}});
    devhost::ChatUser ann;
    ann.name = "ann";
    ann.password = "secret";
    chat.AddUser(ann);
    devhost::ChatUser bob;
    bob.name = "bob";
    chat.AddUser(bob);
  }
  Chat chat;
};

TEST_F(SimulatedChat, LoginsAreAnsweredWithEntryOrTheRightRefusal) {
  // The rows run in order on the same chat: ann's first correct login succeeds, and the identical
  // row after it is refused with reason 4 because she is in by then. A reason of -1 marks a row
  // that expects no refusal.
  const struct {
    std::string name, password;
    std::vector<int32_t> codes;
    int32_t reason;
  } cases[] = {
      {"ann", "wrong", {1090}, 7},   {std::string(41, 'x'), "", {1090}, 1},
      {"bad/name", "", {1090}, 1},   {"Иван Петров_-1", "p", {1081, 1078}, -1},  // unknown: registered, then in
      {"ann", "secret", {1078}, -1}, {"ann", "secret", {1090}, 4},               // already in the chat
  };
  for (const auto& c : cases) {
    const auto events = chat.ConnectVirtualUser(c.name, "192.168.0.9", c.password);
    EXPECT_EQ(Codes(events), c.codes) << c.name;
    if (c.reason >= 0) {
      EXPECT_EQ(events[0].fields["reason"], c.reason);
    }
    // The entry is the last event even when a registration (1081) comes before it, so the address
    // is read from the back of the list.
    if (c.codes.back() == 1078) {
      EXPECT_EQ(events.back().fields["ip"], "192.168.0.9");
    }
  }
  chat.Ban("bob");
  EXPECT_EQ(chat.ConnectVirtualUser("bob", "1.1.1.1", "")[0].fields["reason"], 2);
  // The ban is still in force here, yet the reason set for the next attempt is the one reported.
  chat.RefuseNext("bob", 5);
  EXPECT_EQ(chat.ConnectVirtualUser("bob", "1.1.1.1", "")[0].fields["reason"], 5);
}

TEST_F(SimulatedChat, EventBuffersFollowTheHostLayout) {
  const auto events = chat.ConnectVirtualUser("ann", "10.0.0.1", "secret");
  ASSERT_EQ(events.size(), 1u);
  // Reading must follow the order of writing: name, address, one integer. AtEnd then proves that
  // nothing trails behind.
  host::BufferReader reader(events[0].buffer);
  EXPECT_EQ(reader.ReadString(), u"ann");
  EXPECT_EQ(reader.ReadString(), u"10.0.0.1");
  EXPECT_EQ(reader.ReadInt32(), 0);
  EXPECT_TRUE(reader.AtEnd());

  chat.VirtualUserJoins("ann", "main", 1, 0);
  chat.Enter("bob");
  chat.Join("bob", "main");
  // The explicit length gives the image exactly three bytes, which are found again below as the
  // announced size and as the unread rest.
  const auto said = chat.Say("bob", "main", "привет", -1, std::string("\x01\x02\x03", 3));
  ASSERT_EQ(Codes(said), std::vector<int32_t>{1070});
  host::BufferReader message(said[0].buffer);
  EXPECT_EQ(message.ReadString(), u"ann");  // receiver
  EXPECT_EQ(message.ReadString(), u"bob");  // sender
  message.SkipString();
  message.SkipInt32();
  EXPECT_EQ(message.ReadString(), u"main");
  EXPECT_EQ(message.ReadInt32(), -1);
  EXPECT_EQ(message.ReadString(), u"привет");
  EXPECT_EQ(message.ReadInt32(), 3);
  EXPECT_EQ(message.Remaining(), 3u);
}

TEST_F(SimulatedChat, ChannelEventsGoOnceToEachVirtualUserInTheChannel) {
  chat.ConnectVirtualUser("v1", "1.1.1.1", "");
  chat.ConnectVirtualUser("v2", "1.1.1.2", "");
  chat.Enter("bob");

  auto events = chat.VirtualUserJoins("v1", "main", 1, 0);
  EXPECT_EQ(Codes(events), std::vector<int32_t>{1062});
  events = chat.VirtualUserJoins("v2", "main", 1, 0);
  EXPECT_EQ(Codes(events), (std::vector<int32_t>{1062, 1072}));
  // The joiner's own 1062 comes first, then the 1072 for the virtual user already there.
  EXPECT_EQ(Receivers(events), (std::vector<std::string>{"v2", "v1"}));
  EXPECT_EQ(events[1].fields["user"], "v2");

  events = chat.Join("bob", "main");
  // bob is an ordinary user and gets no event of his own; the two copies are for v1 and v2.
  EXPECT_EQ(Codes(events), (std::vector<int32_t>{1072, 1072}));
  EXPECT_EQ(Receivers(events), (std::vector<std::string>{"v1", "v2"}));

  events = chat.VirtualUserSays("v1", 0, "main", "x");
  EXPECT_EQ(Receivers(events), (std::vector<std::string>{"v1", "v2"}));
  EXPECT_EQ(chat.VirtualUserSays("ann", 0, "main", "x").size(), 0u);  // not a virtual user

  events = chat.VirtualUserLeaves("v1", "main");  // the leaver hears it too
  EXPECT_EQ(Codes(events), (std::vector<int32_t>{1073, 1073}));
  EXPECT_EQ(Receivers(events), (std::vector<std::string>{"v1", "v2"}));

  events = chat.DisconnectVirtualUser("v2");
  // Leaving the chat gives a single 1079 and no 1073, yet v2 is gone from the channel's members.
  EXPECT_EQ(Codes(events), std::vector<int32_t>{1079});
  EXPECT_EQ(chat.State()["memberships"]["main"], nlohmann::json::array({"bob"}));
  EXPECT_TRUE(chat.Say("bob", "main", "alone", 0, "").empty());
}

TEST_F(SimulatedChat, JoiningAnUnknownChannelOpensIt) {
  chat.ConnectVirtualUser("v1", "1.1.1.1", "");
  EXPECT_EQ(Codes(chat.VirtualUserJoins("v1", "new", 0, 1)), std::vector<int32_t>{1062});
  const auto state = chat.State();
  // Index 1, because main from SetUp holds index 0.
  EXPECT_EQ(state["channels"][1]["name"], "new");
  EXPECT_EQ(state["channels"][1]["visible"], false);
  EXPECT_TRUE(chat.VirtualUserJoins("v1", "new", 0, 1).empty());  // already a member
}

TEST_F(SimulatedChat, DataRequestsAnswerFromTheChat) {
  chat.ConnectVirtualUser("v1", "1.1.1.1", "");
  chat.VirtualUserJoins("v1", "main", 1, 0);
  chat.Enter("bob");
  chat.Join("bob", "main");
  nlohmann::json fields;
  // As a data request 1081 asks for a channel's members; the event of the same number reports a
  // registration. The request names the virtual user first, then the channel.
  auto reply = chat.Answer(1081, host::BufferWriter().WriteString(u"v1").WriteString(u"main").Take(), fields);
  ASSERT_TRUE(reply);
  host::BufferReader members(*reply);
  EXPECT_EQ(members.ReadInt32(), 2);
  EXPECT_EQ(members.ReadString(), u"v1");
  EXPECT_EQ(fields["channel"], "main");

  reply = chat.Answer(1063, host::BufferWriter().WriteString(u"nobody").Take(), fields);
  // An unknown name gives no reply at all rather than an empty buffer or an exception.
  EXPECT_FALSE(reply);
  reply = chat.Answer(1040, {}, fields);
  host::BufferReader channels(*reply);
  EXPECT_EQ(channels.ReadInt32(), 1);
  EXPECT_EQ(channels.ReadString(), u"main");
  EXPECT_EQ(channels.ReadInt32(), 2);
  // The four bytes announce a string of five units with nothing behind them, so reading the
  // request must throw.
  EXPECT_THROW(chat.Answer(1050, {5, 0, 0, 0}, fields), host::BufferOverrun);
}

}  // namespace
