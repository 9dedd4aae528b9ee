// The authorization queue and the HTTP action queue.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "State_fixture.h"
#include "common/Translation.h"
#include "platform/Text.h"
#include "state/Auth_queue.h"
#include "state/Http_messages_queue.h"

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

TEST_F(Queues, HttpActionsAreJoinedInOrderAndTakenOnce) {
  QueueHttpAction(u"A", u"{\"method\":\"m1\",\"result\":1}");
  QueueHttpAction(u"B", u"{\"method\":\"x\",\"result\":0}");
  QueueHttpAction(u"A", u"{\"method\":\"m2\",\"result\":2}");
  QueueHttpAction(u"A", u"{\"method\":\"m3\",\"result\":3}");
  EXPECT_EQ(TakeHttpActions(u"A"),
            u"[{\"method\":\"m1\",\"result\":1},{\"method\":\"m2\",\"result\":2},{\"method\":\"m3\",\"result\":3}]");
  EXPECT_EQ(TakeHttpActions(u"A"), u"");
  EXPECT_EQ(TakeHttpActions(u"never"), u"");
  EXPECT_EQ(TakeHttpActions(u"B"), u"[{\"method\":\"x\",\"result\":0}]");
  QueueHttpAction(u"C", u"{}");
  StopHttpActionQueue();
  StartHttpActionQueue();
  EXPECT_EQ(TakeHttpActions(u"C"), u"");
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
  SetHttpQueueLimit(3);
  for (int i = 1; i <= 6; ++i) QueueHttpAction(u"A", u"a" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
  QueueHttpAction(u"B", u"b1");
  EXPECT_EQ(TakeHttpActions(u"A"), u"[a4,a5,a6]");
  EXPECT_EQ(TakeHttpActions(u"B"), u"[b1]");
  // A new overflow after the client took its actions is reported again.
  for (int i = 1; i <= 4; ++i) QueueHttpAction(u"A", u"c" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
  EXPECT_EQ(TakeHttpActions(u"A"), u"[c2,c3,c4]");
  const std::string logs = ReadLogs();
  EXPECT_EQ(Count(logs, warning) - before, 2u) << logs;
  EXPECT_NE(logs.find("] [warn] ["), std::string::npos);
}

TEST_F(Queues, DeletingAConnectionDropsItsQueuedActions) {
  const ConnRef conn = AddHttp();
  const ConnRef other = AddHttp();
  const std::u16string id = GetConnectionId(conn);
  QueueHttpAction(id, u"{\"method\":\"a\",\"result\":1}");
  QueueHttpAction(GetConnectionId(other), u"{}");
  DeleteConnection(conn);
  EXPECT_EQ(TakeHttpActions(id), u"");
  EXPECT_EQ(TakeHttpActions(GetConnectionId(other)), u"[{}]");
}

}  // namespace
}  // namespace state_test
