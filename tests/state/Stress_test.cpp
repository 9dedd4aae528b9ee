// Many threads at once adding, searching, sending to and deleting connections while host events change users
// and memberships: nothing crashes, references stay safe, and the registries agree with each other afterwards.
// Run under the tsan preset to check for data races.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "Action_recorder.h"
#include "State_fixture.h"
#include "Timing.h"
#include "state/Action_outlet.h"
#include "state/Auth_queue.h"
#include "state/Memberships.h"
#include "state/Online_users.h"
#include "state/Users.h"

namespace state_test {
namespace {

using namespace state;

class Stress : public RegistryTest {};

// Connections handed between the threads, as references kept after a lock was released.
class Pool {
 public:
  void Add(const ConnRef& conn) {
    std::lock_guard lock(mutex_);
    conns_.push_back(conn);
  }
  ConnRef Any(std::mt19937& rng) {
    std::lock_guard lock(mutex_);
    if (conns_.empty()) return nullptr;
    return conns_[rng() % conns_.size()];
  }
  std::vector<ConnRef> All() {
    std::lock_guard lock(mutex_);
    return conns_;
  }

 private:
  std::mutex mutex_;
  std::vector<ConnRef> conns_;
};

std::u16string Name(int n) {
  return u"user" + std::u16string(1, static_cast<char16_t>(u'A' + n % 40));
}
std::u16string ChannelName(int n) {
  return u"chan" + std::u16string(1, static_cast<char16_t>(u'0' + n % 5));
}

TEST_F(Stress, ConcurrentAddSearchSendAndDeleteStaySafeAndConsistent) {
  // The actions take their real road: into the mailboxes, and pushed through a writer standing in for the
  // transport.
  test_support::SetActionRecorder({});
  RecordingWriter writer;
  const auto pushed = [&writer] { return writer.Count(); };
  for (int n = 0; n < 40; ++n) AddUser(Name(n), u"0", u"1.1.1.1", 0, 0);

  Pool pool;
  std::atomic<bool> stop{false};
  constexpr int kRounds = 1500;
  std::vector<std::thread> threads;
  // The rounds are a minimum: on a slow or busy machine (Wine) the threads' timing may not have brought a user
  // into the chat and out again by then, so they go on until pushes and disconnect commands have happened, for
  // 20 s at most, scaled.
  const size_t commands_before = HostCommandsReceived();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_timing::ScaledMs(20000));
  const auto go_on = [&](int round, int rounds) {
    if (round < rounds) return true;
    const bool reached = pushed() > 0 && HostCommandsReceived() > commands_before;
    return !reached && std::chrono::steady_clock::now() < deadline;
  };

  // Listener-like threads: conn_init, user_connect, get_actions, conn_close.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(100 + t);
      for (int i = 0; go_on(i, kRounds); ++i) {
        const bool tcp = rng() % 2;
        const uint32_t socket = tcp ? 1 + rng() % 20 : 0;
        const ConnRef conn = SearchConnectionById(
            AddConnection(u"stress", u"127.0.0.1", socket, tcp, tcp ? kTransportTcp : kTransportHttp));
        pool.Add(conn);
        if (rng() % 2) {
          AddAuthRequest(conn, Name(static_cast<int>(rng())));
          SetConnectionAuthState(conn, kAuthWaiting);
        }
        const ConnRef other = pool.Any(rng);
        UpdateConnectionLastAction(other);
        if (TakeHttpActions(GetConnectionId(other)).empty()) {
          SetConnectionSocket(other, 21 + rng() % 5);
          SetConnectionAutoActionsGet(other, true);
        }
        if (rng() % 4 == 0) DeleteConnection(pool.Any(rng));
        if (rng() % 8 == 0) ReleaseSocketConnections(1 + rng() % 25, rng() % 2);
      }
    });
  }
  // Host-event-like thread: users enter and leave, join channels, requests are answered, actions go out.
  threads.emplace_back([&] {
    std::mt19937 rng(7);
    for (int i = 0; go_on(i, kRounds * 2); ++i) {
      const std::u16string name = Name(static_cast<int>(rng()));
      const std::u16string channel = ChannelName(static_cast<int>(rng()));
      switch (rng() % 4) {
        case 0: {
          const OnlineUserRef online = AddOnlineUser(SearchUser(name), u"", u"", u"", false, 0);
          const AuthRequestRef request = SearchAuthRequest(name);
          if (AuthRequestExists(request)) {
            const ConnRef conn = GetAuthRequestConnection(request);
            SetConnectionUser(conn, online);
            SetConnectionAuthState(conn, kAuthInChat);
            DeleteAuthRequest(request);
          }
          break;
        }
        case 1:
          RemoveUserFromAllChannels(name);
          UnsetConnectionUser(SearchConnectionByUserName(name));
          DeleteOnlineUser(name);
          break;
        case 2:
          AddUserChannel(name, channel);
          break;
        default: {
          const SharedRecipients recipients = ChannelRecipients(channel);  // held across the loop
          for (const ConnRef& conn : *recipients) DeliverAction(conn, u"public_mess", u"\"text\":\"hi\"", false);
          for (const ConnRef& conn : GetAllConnectionsReferences(true))
            DeliverAction(conn, u"user_connect", u"\"name\":\"x\"", false);
          RemoveUserChannel(name, channel);
          break;
        }
      }
    }
  });
  // Window-like thread: lists, copies, the sweep with a clock that jumps, the delete command.
  threads.emplace_back([&] {
    std::mt19937 rng(9);
    while (!stop) {
      for (const LogicalConnection& record : GetAllConnections()) ASSERT_EQ(record.id.size(), 32u);
      const ConnRef conn = pool.Any(rng);
      const LogicalConnection copy = GetConnection(conn);
      // Once gone, a connection stays gone and its id finds nothing.
      if (!copy.id.empty() && !ConnectionExists(conn)) {
        EXPECT_EQ(SearchConnectionById(copy.id), nullptr);
      }
      g_fake_ms += 20'000;
      DeleteExpiredConnections();
      if (rng() % 16 == 0) DeleteConnectionById(GetConnectionId(pool.Any(rng)));
      DisconnectUser(pool.Any(rng));
      SearchConnectionBySocket(static_cast<uint32_t>(rng() % 25));
      std::this_thread::yield();
    }
  });
  for (size_t i = 0; i + 1 < threads.size(); ++i) threads[i].join();
  stop = true;
  threads.back().join();
  DrainMainThread();

  // Every connection the threads saw is either in the registry with all its indexes, or gone everywhere.
  const LogicalConnectionsRef live = GetAllConnectionsReferences(false);
  const LogicalConnectionsRef in_chat = GetAllConnectionsReferences(true);
  for (const ConnRef& conn : in_chat)
    EXPECT_NE(std::find(live.begin(), live.end(), conn), live.end()) << "the in-chat index holds a deleted connection";
  std::map<std::u16string, bool> exists;
  for (const ConnRef& conn : pool.All()) {
    const bool here = ConnectionExists(conn);
    const std::u16string id = GetConnectionId(conn);
    EXPECT_EQ(here, !id.empty());
    if (!here) {
      RouteAction({conn}, u"m", u"{}");
      EXPECT_EQ(TakeActionsOrPark(conn, ActionsRequest{}).actions, u"") << "nothing kept for a deleted connection";
      continue;
    }
    exists[id] = true;
    EXPECT_EQ(SearchConnectionById(id), conn);
    const LogicalConnection record = GetConnection(conn);
    if (record.socket != 0) {
      EXPECT_TRUE(ConnectionExists(SearchConnectionBySocket(record.socket)));
    }
    EXPECT_NE(std::find(live.begin(), live.end(), conn), live.end());
    EXPECT_EQ(record.auth_state == kAuthInChat, std::find(in_chat.begin(), in_chat.end(), conn) != in_chat.end());
  }
  EXPECT_EQ(exists.size(), live.size());

  // The windows saw each connection appear first and nothing after its deletion; the last count is the size.
  std::map<std::u16string, std::vector<std::u16string>> changes;
  std::u16string last_count;
  size_t commands = 0;
  for (const Event& e : TheRecorder().Events()) {
    commands += e.kind == "command";
    if (e.kind == "window") changes[e.subject].push_back(e.detail);
    if (e.kind == "count") last_count = e.detail;
    if (e.kind == "command") {
      EXPECT_TRUE(e.on_main_thread);
    }
  }
  const std::string size = std::to_string(ConnectionsCount());
  EXPECT_EQ(last_count, std::u16string(size.begin(), size.end()));
  for (const auto& [id, codes] : changes) {
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), u"0");
    const auto deleted = std::find(codes.begin(), codes.end(), u"1");
    if (deleted != codes.end()) {
      EXPECT_EQ(deleted + 1, codes.end()) << "nothing after the deletion";
      EXPECT_FALSE(exists.count(id));
      EXPECT_EQ(TakeHttpActions(id), u"") << "a deleted connection's actions are dropped";
    } else {
      EXPECT_TRUE(exists.count(id));
    }
  }
  // The run did reach the interesting paths: pushes, disconnect commands from several threads, deletions.
  EXPECT_GT(pushed(), 0u);
  EXPECT_GT(commands, 0u);
  EXPECT_LT(live.size(), pool.All().size());
}

}  // namespace
}  // namespace state_test
