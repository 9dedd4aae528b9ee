// Host queries against canned replies (whole, short and malformed), command buffers byte for byte, OLE dates, and
// the thread on which 1002 reaches the host.
#include "host/Cf_functions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/Text_utils.h"
#include "common/Translation.h"
#include "host/Fake_host.h"
#include "host/Host_buffer.h"
#include "host/Test_home.h"
#include "platform/Main_thread.h"
#include "platform/Text.h"
#include "platform/Thread_id.h"

namespace {

using host::BufferWriter;

// Fixture for the data queries. It remembers where the log ends once the fake host is installed,
// so NewLog returns just what the test itself caused, and an empty result proves that nothing was
// logged.
class HostQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    test_home::DataFolder();
    fake_host::Install();
    log_mark_ = test_home::LogText().size();
  }
  void TearDown() override { fake_host::Uninstall(); }
  std::u16string NewLog() const { return test_home::LogSince(log_mark_); }

  size_t log_mark_ = 0;
};

// Takes its argument by value, so the caller's buffer stays whole and can be reused. drop must not
// exceed the size, since the unsigned subtraction would wrap and resize would throw.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

TEST_F(HostQueries, ChannelListKeepsTheHostOrder) {
  fake_host::SetReply(1040, BufferWriter()
                                .WriteInt32(2)
                                .WriteString(u"Общий")
                                .WriteInt32(3)
                                .WriteString(u"тема")
                                .WriteString(u"b")
                                .WriteInt32(0)
                                .WriteString(u"")
                                .Take());
  const auto channels = host::GetChannels();
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0].name, u"Общий");
  EXPECT_EQ(channels[0].users_online, 3u);
  EXPECT_EQ(channels[0].topic, u"тема");
  EXPECT_EQ(channels[1].name, u"b");
  // The fake records a data request only when it gets an output buffer, so entry 0 is the fetching
  // call, not the size query before it.
  EXPECT_EQ(fake_host::DataRequests().at(0).size, 0);  // no request fields
}

TEST_F(HostQueries, EmptyOrNegativeCountsGiveEmptyLists) {
  // A count of zero or below is a valid empty list, not a short reply, which is why the log must
  // stay empty as well.
  for (int32_t count : {0, -5}) {
    fake_host::SetReply(1040, BufferWriter().WriteInt32(count).Take());
    fake_host::SetReply(1041, BufferWriter().WriteInt32(count).Take());
    fake_host::SetReply(1081, BufferWriter().WriteInt32(count).Take());
    EXPECT_TRUE(host::GetChannels().empty());
    EXPECT_TRUE(host::GetChatUsers().empty());
    EXPECT_TRUE(host::GetChannelMembers(u"v", u"c").empty());
  }
  EXPECT_EQ(NewLog(), u"");
}

TEST_F(HostQueries, ShortChannelListThrowsToTheCacheLoad) {
  // Strings are a 4-byte length followed by 2-byte units. Dropping one byte leaves the topic
  // announcing one unit with only half of it present. Unlike the user lists, GetChannels lets the
  // exception out instead of logging it and returning what it has.
  fake_host::SetReply(1040,
                      Cut(BufferWriter().WriteInt32(1).WriteString(u"a").WriteInt32(1).WriteString(u"t").Take(), 1));
  EXPECT_THROW(host::GetChannels(), host::BufferOverrun);
}

TEST_F(HostQueries, UserListsMapSexToBoolAndKeepPartialResultsOnShortReplies) {
  const auto full = BufferWriter()
                        .WriteInt32(2)
                        .WriteString(u"ann")
                        .WriteString(u"10.0.0.1")
                        .WriteInt32(5)
                        .WriteString(u"bob")
                        .WriteString(u"10.0.0.2")
                        .WriteInt32(0)
                        .Take();
  fake_host::SetReply(1041, full);
  auto users = host::GetChatUsers();
  ASSERT_EQ(users.size(), 2u);
  // Any non-zero number counts as true here: 5 gives true and 0 gives false.
  EXPECT_TRUE(users[0].sex);
  EXPECT_FALSE(users[1].sex);
  EXPECT_EQ(users[1].ip, u"10.0.0.2");
  EXPECT_EQ(NewLog(), u"");

  // The second entry is cut inside its ip: the first one stays, the failure is logged once at error level.
  fake_host::SetReply(1042, Cut(full, 8));
  users = host::GetRegisteredUsers();
  // The 8 dropped bytes are bob's 4-byte sex and the last two units of his ip, so the ip announces
  // 8 units and finds 6. An entry that cannot be read whole is left out.
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].name, u"ann");
  const auto log = NewLog();
  // The searched text stops at the opening quote of the error, so the test does not depend on the
  // exception's wording.
  EXPECT_NE(log.find(u"[error] [Общие] Произошла ошибка при получении списка зарегистрированных пользователей. "
                     u"Ошибка: \""),
            std::u16string::npos)
      << platform::Utf16ToUtf8(log);
}

TEST_F(HostQueries, ChatUsersWithAHugeCountAndNoEntriesFailWithoutReadingOutside) {
  // After the huge count, the -3 is read as the length of the first name. Neither number may be
  // trusted as an amount to read: the query has to fail on the first entry and return an empty
  // list.
  fake_host::SetReply(1041, BufferWriter().WriteInt32(0x7FFFFFFF).WriteInt32(-3).Take());
  EXPECT_TRUE(host::GetChatUsers().empty());
  EXPECT_NE(NewLog().find(u"Произошла ошибка при получении списка пользователей в чате. Ошибка: \""),
            std::u16string::npos);
}

TEST_F(HostQueries, HostThatWritesLessThanItAnnouncedIsAShortReply) {
  // Four bytes are announced and two arrive. Padded with zeros, 1, 0 would read as the number 1
  // and give true, so false together with the warning shows that the written size counts, not the
  // announced one.
  fake_host::SetLyingReply(1050, {1, 0}, 4);
  EXPECT_FALSE(host::IsIpHidden(u"ann"));
  EXPECT_NE(NewLog().find(u"[warn] [События] Произошла ошибка во время проверки состояния скрытия IP пользователя "
                          u"\"ann\". Ошибка: \""),
            std::u16string::npos);
}

TEST_F(HostQueries, NameQueriesSendTheNameAndReadTheirAnswer) {
  fake_host::SetReply(1050, BufferWriter().WriteInt32(9).Take());
  fake_host::SetReply(1062, BufferWriter().WriteString(u"PC-7").Take());
  EXPECT_TRUE(host::IsIpHidden(u"ann"));
  EXPECT_EQ(host::GetComputerId(u"ann"), u"PC-7");
  const auto requests = fake_host::DataRequests();
  // Two queries give two records because size queries are not recorded.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].buffer, BufferWriter().WriteString(u"ann").Take());
  EXPECT_EQ(requests[1].id, 1062);

  fake_host::SetReply(1062, {1, 0, 0, 0});  // a count of one unit and no unit
  EXPECT_EQ(host::GetComputerId(u"bob"), u"");
  // The warning's template receives the name and then the error text; compare up to the error.
  const std::u16string expected = common::FormatText(common::Translate(u"GetComputerIDWarning"), {u"bob", u"\x01"});
  // The \x01 passed as the error argument marks where the error text would begin, so everything
  // before it is the fixed part of the warning.
  EXPECT_NE(NewLog().find(u"[warn] [Общие] " + expected.substr(0, expected.find(u'\x01'))), std::u16string::npos);
}

// With no reply set, the fake answers the size query with 0. That means the host has nothing to
// say, so each query returns its default quietly, whereas a reply that is present but too short is
// logged.
TEST_F(HostQueries, NoDataIsTheEmptyResultWithoutALogLine) {
  EXPECT_FALSE(host::IsIpHidden(u"x"));
  EXPECT_EQ(host::GetComputerId(u"x"), u"");
  EXPECT_EQ(host::GetUserInfo(u"x").ip, u"");
  EXPECT_EQ(host::GetChannelInfo(u"c").topic, u"");
  EXPECT_TRUE(host::GetRegisteredUsers().empty());
  EXPECT_EQ(NewLog(), u"");
}

// The values differ from one another so that two swapped fields would be noticed. A string comes
// last, so cutting two bytes removes exactly one unit of extra_text2.
std::vector<uint8_t> UserInfoReply() {
  return BufferWriter()
      .WriteString(u"10.1.1.1")
      .WriteString(u"unused")
      .WriteString(u"PC-1")
      .WriteInt32(5)
      .WriteString(u"away")
      .WriteString(u"x1")
      .WriteInt32(-1)
      .WriteInt32(77)
      .WriteString(u"x2")
      .Take();
}

TEST_F(HostQueries, UserInfoTakesFieldsByMeaningNotReplyOrder) {
  fake_host::SetReply(1063, UserInfoReply());
  const auto info = host::GetUserInfo(u"ann");
  EXPECT_EQ(info.ip, u"10.1.1.1");
  EXPECT_EQ(info.unused_text, u"unused");
  EXPECT_EQ(info.computer_id, u"PC-1");
  // The single-user query keeps the raw number, while the user lists reduce it to a bool.
  EXPECT_EQ(info.sex, 5);
  EXPECT_EQ(info.state, u"away");
  EXPECT_EQ(info.extra_text1, u"x1");
  EXPECT_EQ(info.extra_flag, -1);
  EXPECT_EQ(info.extra_number, 77);
  EXPECT_EQ(info.extra_text2, u"x2");
}

TEST_F(HostQueries, ShortUserInfoKeepsTheFieldsReadSoFar) {
  fake_host::SetReply(1063, Cut(UserInfoReply(), 2));  // extra_text2 is cut
  const auto info = host::GetUserInfo(u"ann");
  EXPECT_EQ(info.state, u"away");
  EXPECT_EQ(info.extra_number, 77);
  // One unit of "x2" is still in the reply, but a string that is cut is not kept in part: the
  // field stays empty.
  EXPECT_EQ(info.extra_text2, u"");
  EXPECT_NE(NewLog().find(u"[warn] [Общие] Произошла ошибка во время получения информации о пользователе \"ann\". "
                          u"Ошибка: \""),
            std::u16string::npos);
}

// The reply holds neither the channel's name nor a user count. The name in the result comes from
// the query's argument, and users_online stays 0.
std::vector<uint8_t> ChannelInfoReply(double date, int32_t visible) {
  return BufferWriter()
      .WriteString(u"topic")
      .WriteString(u"author")
      .WriteDouble(date)
      .WriteString(u"hello")
      .WriteInt32(12)
      .WriteInt32(visible)
      .WriteInt32(0)
      .WriteInt32(-4)
      .Take();
}

TEST_F(HostQueries, ChannelInfoConvertsDateAndFlags) {
  fake_host::SetReply(1064, ChannelInfoReply(25569.5, 7));
  const auto info = host::GetChannelInfo(u"main");
  EXPECT_EQ(info.name, u"main");
  EXPECT_EQ(info.topic, u"topic");
  EXPECT_EQ(info.topic_author, u"author");
  // Day 25569 is 1 January 1970, so 25569.5 is half a day later: 0.5 * 86400 = 43200 seconds.
  EXPECT_EQ(info.topic_time, 43200);
  EXPECT_EQ(info.greeting, u"hello");
  EXPECT_EQ(info.info_number, 12);
  // Flags are normalised to 0 or 1, so the 7 sent for visible and the -4 sent for info_flag both
  // become 1. info_number keeps its value.
  EXPECT_EQ(info.visible, 1);
  EXPECT_EQ(info.access, 0);
  EXPECT_EQ(info.info_flag, 1);
  EXPECT_EQ(info.users_online, 0u);
  EXPECT_EQ(fake_host::DataRequests().at(0).buffer, BufferWriter().WriteString(u"main").Take());
}

TEST_F(HostQueries, ShortChannelInfoIsLoggedWithTheChannelName) {
  fake_host::SetReply(1064, Cut(ChannelInfoReply(0.0, 1), 3));
  const auto info = host::GetChannelInfo(u"main");
  EXPECT_EQ(info.greeting, u"hello");
  // Three of the last number's four bytes are missing. The flag keeps its default, and the
  // greeting read before it survives.
  EXPECT_EQ(info.info_flag, 0);
  EXPECT_NE(NewLog().find(u"[warn] [Общие] Произошла ошибка во время получения информации о канале \"main\". Ошибка: "),
            std::u16string::npos);
}

TEST_F(HostQueries, ChannelMembersSendUserAndChannelAndKeepNamesOnly) {
  fake_host::SetReply(1081, BufferWriter()
                                .WriteInt32(3)
                                .WriteString(u"A")
                                .WriteString(u"skip")
                                .WriteInt32(1)
                                .WriteString(u"B")
                                .WriteString(u"")
                                .WriteInt32(0)
                                .WriteString(u"C")  // cut short after the name
                                .Take());
  const auto members = host::GetChannelMembers(u"vu", u"main");
  // "C" was read, but its entry lacks the second string and the number. A name is kept only once
  // its whole entry has been read.
  EXPECT_EQ(members, (host::StringList{u"A", u"B"}));
  EXPECT_EQ(fake_host::DataRequests().at(0).buffer, BufferWriter().WriteString(u"vu").WriteString(u"main").Take());
  EXPECT_NE(NewLog().find(u"[error] [Общие] Произошла ошибка при получении списка пользователей. Ошибка: \""),
            std::u16string::npos);
}

// The result is (ole - 25569) * 86400, for example (45000 - 25569) * 86400 = 1678838400. Exactly
// 0.0 means no date and gives 0 instead of a time in 1899. The value one second past day 25569 is
// inexact as a double, so it needs rounding; truncation could give 0. Infinity and absurdly
// distant dates give 0 too, even 1.0e12, whose seconds would still fit in 64 bits.
TEST(OleDate, ConvertsToUnixSeconds) {
  const struct {
    double ole;
    int64_t unix_seconds;
  } cases[] = {
      {25569.5, 43200},      {0.0, 0},           {25568.0, -86400},        {25569.0, 0},   {25569.25, 21600},
      {45000.0, 1678838400}, {25568.75, -21600}, {25569.0000115740740, 1}, {1.0 / 0.0, 0}, {-1.0e300, 0},
      {1.0e12, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(host::OleDateToUnixSeconds(c.ole), c.unix_seconds) << c.ole;
}

// ---- Commands ----

class HostCommands : public ::testing::Test {
 protected:
  // Install also drops earlier records, so commands[0] is the first command of the running test.
  void SetUp() override { fake_host::Install(); }
  void TearDown() override { fake_host::Uninstall(); }
};

TEST_F(HostCommands, ConnectVirtualUserWritesTheThirtyEightByteBuffer) {
  host::ConnectVirtualUser(u"ab", u"1.2.3.4", u"");
  const auto commands = fake_host::Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].id, 1001);
  EXPECT_EQ(commands[0].size, 38);
  // The bytes are spelled out instead of built with BufferWriter, so the writer's own format is
  // checked too: little-endian lengths counted in units, not bytes. The total is 8 + 18 + 4 + 4 +
  // 4 = 38.
  const std::vector<uint8_t> expected = {2, 0, 0, 0, 'a', 0, 'b', 0,                                          // name
                                         7, 0, 0, 0, '1', 0, '.', 0, '2', 0, '.', 0, '3', 0, '.', 0, '4', 0,  // ip
                                         1, 0, 0, 0,  // constant 1
                                         0, 0, 0, 0,  // password
                                         0, 0, 0, 0};
  EXPECT_EQ(commands[0].buffer, expected);
}

TEST_F(HostCommands, BuffersHaveTheirExactSizes) {
  const std::u16string user = u"Вася", channel = u"main", text = u"привет!";
  const struct {
    std::vector<uint8_t> buffer;
    // The first term counts 4 bytes for each string length and each number, the second 2 bytes for
    // each unit. Connecting has three strings and two numbers, hence 20; an empty text still costs
    // its length field.
    size_t size;
  } cases[] = {
      {host::BuildConnectVirtualUserBuffer(user, u"10.0.0.1", u"pw"), 20 + 2 * (4 + 8 + 2)},
      {host::BuildDisconnectVirtualUserBuffer(user), 4 + 2 * 4},
      {host::BuildPublicMessageBuffer(user, 1, channel, text), 16 + 2 * (4 + 4 + 7)},
      {host::BuildPublicMessageBuffer(user, 0, channel, u""), 16 + 2 * (4 + 4)},
      {host::BuildJoinChannelBuffer(user, channel, 1, 0), 16 + 2 * (4 + 4)},
      {host::BuildLeaveChannelBuffer(user, channel), 8 + 2 * (4 + 4)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.buffer.size(), c.size);
}

TEST_F(HostCommands, FieldsAreWrittenInOrder) {
  EXPECT_TRUE(host::SendPublicMessage(u"u", -1, u"c", u""));
  host::JoinChannel(u"u", u"c", 1, 2);
  host::LeaveChannel(u"u", u"c");
  host::RequestPluginStop();
  const auto commands = fake_host::Commands();
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0].id, 1020);
  // The final zero is the length of the empty text, not a separate number.
  EXPECT_EQ(commands[0].buffer, BufferWriter().WriteString(u"u").WriteInt32(-1).WriteString(u"c").WriteInt32(0).Take());
  EXPECT_EQ(commands[1].id, 1026);
  EXPECT_EQ(commands[1].buffer, BufferWriter().WriteString(u"u").WriteString(u"c").WriteInt32(1).WriteInt32(2).Take());
  EXPECT_EQ(commands[2].id, 1027);
  EXPECT_EQ(commands[2].buffer, BufferWriter().WriteString(u"u").WriteString(u"c").Take());
  EXPECT_EQ(commands[3].id, 2100);
  EXPECT_EQ(commands[3].size, 0);
  EXPECT_TRUE(commands[3].buffer.empty());
}

// Only SendPublicMessage turns a host exception into a result. Joining and leaving pass it on, so
// their callers must handle it.
TEST_F(HostCommands, SendPublicMessageReportsAFailingHostAsFalse) {
  fake_host::OnCommand([](const fake_host::Call&) { throw std::runtime_error("host refused"); });
  EXPECT_FALSE(host::SendPublicMessage(u"u", 0, u"c", u"t"));
  EXPECT_THROW(host::JoinChannel(u"u", u"c", 1, 0), std::runtime_error);
  EXPECT_THROW(host::LeaveChannel(u"u", u"c"), std::runtime_error);
}

TEST_F(HostCommands, DisconnectFromAnotherThreadIsIssuedOnTheMainThread) {
  platform::StartMainThread();
  bool on_main = false;
  // The check has to run inside the hook, because the hook runs on the thread that issues the
  // command.
  fake_host::OnCommand([&](const fake_host::Call&) { on_main = platform::IsMainThread(); });
  uint32_t caller = 0;
  // Atomic because this thread polls it while the listener runs. caller can be a plain variable,
  // as it is read only after the join.
  std::atomic<bool> done{false};
  std::thread listener([&] {
    caller = platform::CurrentThreadId();
    host::DisconnectVirtualUser(u"ann");
    done = true;
  });
  // This thread plays the host: while it waits it keeps serving what is sent to the main thread.
  platform::WaitPumping([&] { return done.load(); });
  // Joining comes before the assertions: a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the process.
  listener.join();
  platform::StopMainThread();
  const auto commands = fake_host::Commands();
  ASSERT_EQ(commands.size(), 1u);  // Send returned only after the host call
  EXPECT_EQ(commands[0].id, 1002);
  EXPECT_EQ(commands[0].buffer, BufferWriter().WriteString(u"ann").Take());
  EXPECT_TRUE(on_main);
  EXPECT_NE(commands[0].thread_id, caller);
}

}  // namespace
