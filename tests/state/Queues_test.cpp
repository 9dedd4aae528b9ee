// The authorization queue and the actions kept in a connection's mailbox.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "State_fixture.h"
#include "common/Translation.h"
#include "platform/Text.h"
#include "state/Auth_queue.h"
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
