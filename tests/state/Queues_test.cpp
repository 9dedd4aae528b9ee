// The authorization queue and the actions kept in a connection's mailbox.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "State_fixture.h"
#include "common/Translation.h"
#include "platform/Text.h"
#include "state/Auth_queue.h"
#include "state/Connections_testing.h"
#include "state/Registries.h"

namespace state_test {
namespace {

using namespace state;

class Queues : public RegistryTest {};

TEST_F(Queues, TheFirstConnectionAskingForANameKeepsTheRequest) {
  const ConnRef first = AddHttp();
  const ConnRef second = AddHttp();
  AddAuthRequest(first, u"nick");
  AddAuthRequest(second, u"nick");
  const AuthRequestRef entry = SearchAuthRequest(u"nick");
  ASSERT_TRUE(AuthRequestExists(entry));
  EXPECT_EQ(GetAuthRequestConnection(entry), first);
  DeleteAuthRequest(entry);
  EXPECT_FALSE(AuthRequestExists(entry));
  EXPECT_FALSE(AuthRequestExists(SearchAuthRequest(u"nick")));
  EXPECT_EQ(GetAuthRequestConnection(entry), nullptr);
  EXPECT_EQ(GetAuthRequestConnection(nullptr), nullptr);
  DeleteAuthRequest(nullptr);
  EXPECT_FALSE(AuthRequestExists(SearchAuthRequest(u"Nick")));
}

TEST_F(Queues, ARequestOfADeletedConnectionIsNeverAnswered) {
  const ConnRef asker = AddHttp();
  const ConnRef other = AddHttp();
  AddAuthRequest(asker, u"nick");
  AddAuthRequest(other, u"second");
  const AuthRequestRef held = SearchAuthRequest(u"nick");  // kept across the deletion, as a handler would
  DeleteConnection(asker);
  EXPECT_EQ(GetAuthRequestConnection(held), nullptr);
  EXPECT_FALSE(AuthRequestExists(SearchAuthRequest(u"nick"))) << "deleting a connection drops its requests";
  EXPECT_EQ(GetAuthRequestConnection(SearchAuthRequest(u"second")), other);
  // The answer's connection operations then change nothing.
  SetConnectionAuthState(GetAuthRequestConnection(held), 17);
  EXPECT_EQ(GetConnectionAuthState(other), kAuthNoUser);
}

TEST_F(Queues, KeptActionsAreJoinedInOrderAndTakenOnce) {
  const ConnRef a = AddHttp();
  const ConnRef b = AddHttp();
  RouteAction({a}, u"m1", u"1");
  RouteAction({b}, u"x", u"0");
  RouteAction({a, a}, u"m2", u"{\"n\":2}");
  EXPECT_EQ(TakeHttpActions(GetConnectionId(a)),
            u"[{\"method\":\"m1\",\"result\":1},{\"method\":\"m2\",\"result\":{\"n\":2}},"
            u"{\"method\":\"m2\",\"result\":{\"n\":2}}]");
  EXPECT_EQ(TakeHttpActions(GetConnectionId(a)), u"");
  EXPECT_EQ(TakeHttpActions(u"never"), u"");
  EXPECT_EQ(TakeHttpActions(GetConnectionId(b)), u"[{\"method\":\"x\",\"result\":0}]");
  // A stop empties the mailboxes and keeps what the stop itself sends; a start keeps that.
  const ConnRef c = AddHttp();
  RouteAction({c}, u"old", u"1");
  StopConnectionsRegistry();
  StopChatRegistries();
  StartChatRegistries();
  StartConnectionsRegistry();
  EXPECT_EQ(TakeHttpActions(GetConnectionId(c)), u"");
}

TEST_F(Queues, AnAnswerIsOnePageAndTheRestStaysKeptForTheNextPoll) {
  Mailbox mailbox;
  const auto text = [](char16_t c, size_t units) {
    return std::make_shared<const std::u16string>(u"{\"m\":\"" + std::u16string(units - 8, c) + u"\"}");
  };
  // Five actions of 10 units: a page of 35 units holds three ("[" + 3 * 10 + 2 commas + "]" = 34).
  for (char16_t c : std::u16string(u"abcde")) mailbox.Keep(mailbox.NextSeq(), text(c, 10), 100);
  // Numbered (",\"seq\":N" added), each is 18 units: a page of 60 holds three of them.
  EXPECT_EQ(mailbox.KeptAfter(0, 60).size(), 1u + 3 * 18 + 2 + 1) << "with since: three numbered ones";
  EXPECT_EQ(mailbox.KeptAfter(3, 60).size(), 1u + 2 * 18 + 1 + 1) << "the next page: the other two";
  const std::u16string first = mailbox.TakePage(35);
  EXPECT_EQ(first, u"[" + *text(u'a', 10) + u"," + *text(u'b', 10) + u"," + *text(u'c', 10) + u"]");
  EXPECT_EQ(mailbox.KeptCount(), 2u);
  EXPECT_EQ(mailbox.TakePage(35), u"[" + *text(u'd', 10) + u"," + *text(u'e', 10) + u"]");
  EXPECT_EQ(mailbox.TakePage(35), u"");
  // One action longer than a page goes alone.
  mailbox.Keep(mailbox.NextSeq(), text(u'x', 50), 100);
  mailbox.Keep(mailbox.NextSeq(), text(u'y', 10), 100);
  EXPECT_EQ(mailbox.TakePage(35), u"[" + *text(u'x', 50) + u"]");
  EXPECT_EQ(mailbox.TakePage(35), u"[" + *text(u'y', 10) + u"]");
}

TEST_F(Queues, EveryRecipientKeepsTheSameCopyOfAnAction) {
  std::vector<ConnRef> recipients;
  for (int i = 0; i < 50; ++i) recipients.push_back(AddHttp());
  const std::u16string big(40000, u'я');
  RouteAction(recipients, u"public_mess", u"\"" + big + u"\"");
  const SharedAction first = state::test_seams::KeptAction(recipients.front(), 0);
  ASSERT_TRUE(first);
  for (const ConnRef& conn : recipients)
    EXPECT_EQ(state::test_seams::KeptAction(conn, 0).get(), first.get()) << "one text for fifty mailboxes";
  for (const ConnRef& conn : recipients)
    EXPECT_NE(TakeHttpActions(GetConnectionId(conn)).find(big), std::u16string::npos);
}

// The log lines of the day, read from the log folder under the working directory.
std::string ReadLogs() {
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

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(Queues, ABoundedQueueDropsTheOldestAndWarnsOncePerOverflow) {
  const std::string warning =
      "(7000) " + platform::Utf16ToUtf8(common::Translate(u"HTTPMessagesManipulationWarning")) + ": \"";
  const size_t before = Count(ReadLogs(), warning);
  test_seams::SetHttpQueueLimit(3);
  const ConnRef a = AddHttp();
  const ConnRef b = AddHttp();
  const auto digit = [](int i) { return std::u16string(1, static_cast<char16_t>(u'0' + i)); };
  for (int i = 1; i <= 6; ++i) RouteAction({a}, u"a", digit(i));
  RouteAction({b}, u"b", u"1");
  EXPECT_EQ(TakeHttpActions(GetConnectionId(a)),
            u"[{\"method\":\"a\",\"result\":4},{\"method\":\"a\",\"result\":5},{\"method\":\"a\",\"result\":6}]");
  EXPECT_EQ(TakeHttpActions(GetConnectionId(b)), u"[{\"method\":\"b\",\"result\":1}]");
  // A new overflow after the client took its actions is reported again.
  for (int i = 1; i <= 4; ++i) RouteAction({a}, u"c", digit(i));
  EXPECT_EQ(TakeHttpActions(GetConnectionId(a)),
            u"[{\"method\":\"c\",\"result\":2},{\"method\":\"c\",\"result\":3},{\"method\":\"c\",\"result\":4}]");
  const std::string logs = ReadLogs();
  EXPECT_EQ(Count(logs, warning) - before, 2u) << logs;
  EXPECT_NE(logs.find("] [warn] ["), std::string::npos);
}

// The actions that a get_actions with since 0 answers for conn.
std::u16string KeptSince0(const ConnRef& conn) {
  ActionsRequest request;
  request.has_since = true;
  return TakeActionsOrPark(conn, request).actions;
}

TEST_F(Queues, AQueuePastItsByteBudgetDropsItsOldestAndSaysHowManyWereMissed) {
  // Each action below is {"method":"m","result":"xxxx...x"}: 1,000 characters of text, 2,000 bytes and an entry.
  const std::u16string value = u"\"" + std::u16string(1000 - 29, u'x') + u"\"";
  const size_t action_bytes = 2000 + kKeptEntryBytes;
  test_seams::SetHttpQueueByteLimits(3 * action_bytes, 0);
  const ConnRef conn = AddHttp();
  for (int i = 0; i < 5; ++i) RouteAction({conn}, u"m", value);
  const std::u16string kept = KeptSince0(conn);
  EXPECT_EQ(kept.find(u"{\"method\":\"actions_dropped\",\"result\":2}"), 1u) << "two missed";
  EXPECT_NE(kept.find(u"\"seq\":3}"), std::u16string::npos);
  EXPECT_NE(kept.find(u"\"seq\":5}"), std::u16string::npos);
  EXPECT_EQ(kept.find(u"\"seq\":2}"), std::u16string::npos);
  // One action larger than the budget is kept alone, never dropped on arrival.
  test_seams::SetHttpQueueByteLimits(action_bytes / 2, 0);
  RouteAction({conn}, u"m", value);
  const std::u16string alone = KeptSince0(conn);
  EXPECT_NE(alone.find(u"\"seq\":6}"), std::u16string::npos) << platform::Utf16ToUtf8(alone.substr(0, 200));
  EXPECT_EQ(alone.find(u"\"seq\":5}"), std::u16string::npos);
}

TEST_F(Queues, PastTheBudgetInAllTheLargestQueuesLoseTheirOldestFirstAndTheCountComesBack) {
  const size_t before = QueuedActionBytes();
  const std::u16string value = u"\"" + std::u16string(5000, u'y') + u"\"";  // about 10 kB per text
  const ConnRef large = AddHttp();
  const ConnRef small = AddHttp();
  // The shared texts are counted once: twenty actions for both connections cost what twenty for one cost.
  for (int i = 0; i < 20; ++i) RouteAction({large, small}, u"both", value);
  const size_t twenty = QueuedActionBytes() - before;
  EXPECT_GT(twenty, 20u * 10000);
  EXPECT_LT(twenty, 20u * 10100 + 40 * kKeptEntryBytes) << "each text once, not once per mailbox";
  EXPECT_FALSE(TakeHttpActions(GetConnectionId(small)).empty());
  RouteAction({small}, u"s", u"1");
  // A budget in all of 400 kB: the large queue grows alone past it and loses its oldest actions, the small one
  // keeps what it has.
  test_seams::SetHttpQueueByteLimits(0, before + 400000);
  for (int i = 0; i < 40; ++i) RouteAction({large}, u"large", value);
  EXPECT_LE(QueuedActionBytes(), before + 400000);
  EXPECT_EQ(KeptSince0(small).find(u"actions_dropped"), std::u16string::npos) << "the small queue is not cut";
  const std::u16string cut = KeptSince0(large);
  EXPECT_EQ(cut.find(u"{\"method\":\"actions_dropped\""), 1u);
  EXPECT_NE(cut.find(u"\"seq\":60}"), std::u16string::npos) << "the newest stays";
  // Nothing stays counted once the connections are gone.
  DeleteConnection(large);
  DeleteConnection(small);
  EXPECT_EQ(QueuedActionBytes(), before);
}

TEST_F(Queues, DeletingAConnectionDropsItsQueuedActions) {
  const ConnRef conn = AddHttp();
  const ConnRef other = AddHttp();
  const std::u16string id = GetConnectionId(conn);
  RouteAction({conn, other}, u"a", u"1");
  DeleteConnection(conn);
  EXPECT_EQ(TakeHttpActions(id), u"");
  EXPECT_EQ(TakeHttpActions(GetConnectionId(other)), u"[{\"method\":\"a\",\"result\":1}]");
}

}  // namespace
}  // namespace state_test
