// The registries at the size of a busy chat: 10,000 registered users, 5,000 in the chat, 200 channels, 50,000
// memberships and 2,000 client connections whose users are in the chat. Times the searches that every host
// event and every request makes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "state/Channels.h"
#include "state/Connections.h"
#include "state/Memberships.h"
#include "state/Online_users.h"
#include "state/Users.h"

namespace {

constexpr int kUsers = 10'000;
constexpr int kOnline = 5'000;
constexpr int kChannels = 200;
constexpr int kChannelsPerOnlineUser = 10;  // 5,000 x 10 = 50,000 memberships
// Twice this number must not exceed kOnline, because connection i takes the online user at index i
// * 2: the last one, 1,999, takes 3,998 of 5,000.
constexpr int kConnections = 2'000;

std::u16string Numbered(const char16_t* prefix, int n) {
  const std::string digits = std::to_string(n);
  return prefix + std::u16string(digits.begin(), digits.end());
}

std::u16string UserName(int n) {
  return Numbered(u"user", n);
}
std::u16string ChannelName(int n) {
  return Numbered(u"channel", n);
}

// Fills the registries and keeps the keys that the timed loops look up, so that building a string
// is not part of a measured search. In user_names and channel_names the index is the number in the
// name.
struct Chat {
  std::vector<std::u16string> conn_ids;
  std::vector<std::u16string> user_names;
  std::vector<std::u16string> channel_names;

  Chat() {
    for (int u = 0; u < kUsers; ++u) user_names.push_back(UserName(u));
    for (int c = 0; c < kChannels; ++c) channel_names.push_back(ChannelName(c));
    state::StartChannelsRegistry();
    state::StartOnlineUsersRegistry();
    state::StartUsersRegistry();
    state::StartMembershipsRegistry();
    state::StartConnectionsRegistry();
    for (int c = 0; c < kChannels; ++c) state::AddChannel(ChannelName(c), 0, u"");
    // Users 0 to 4,999 also enter the chat below, which looks each of them up here first; 5,000 to
    // 9,999 stay registered only.
    for (int u = 0; u < kUsers; ++u) state::AddUser(UserName(u), u"0", u"10.0.0.1", 0, 0);
    std::vector<state::OnlineUserRef> online;
    for (int u = 0; u < kOnline; ++u) {
      online.push_back(state::AddOnlineUser(state::SearchUser(UserName(u)), u"", u"", u"", false, 0));
      // The steps of 13 give a user ten different channels: user 1 joins 7, 20, 33 and so on up to
      // 124. Over all online users each channel gets 250 memberships.
      for (int k = 0; k < kChannelsPerOnlineUser; ++k)
        state::AddUserChannel(UserName(u), ChannelName((u * 7 + k * 13) % kChannels));
    }
    // Connections carry every second online user, so a channel's members are partly virtual users.
    for (int i = 0; i < kConnections; ++i) {
      const std::u16string id = state::AddConnection(u"bench", u"127.0.0.1", 0, false, state::kTransportHttp);
      const state::ConnRef conn = state::SearchConnectionById(id);
      state::SetConnectionUser(conn, online[static_cast<size_t>(i) * 2]);
      state::SetConnectionAuthState(conn, state::kAuthInChat);
      conn_ids.push_back(id);
    }
  }
};

// The first call builds the chat and later calls reuse it, also when the library reruns a
// benchmark with more iterations. Call it before the timed loop, or the filling is measured too.
// The object is never deleted.
Chat& TheChat() {
  static Chat* chat = new Chat;
  return *chat;
}

void BM_ChannelRecipients(benchmark::State& s) {
  Chat& chat = TheChat();
  int c = 0;
  size_t recipients = 0;
  for (auto _ : s) {
    const auto refs = state::ChannelRecipients(chat.channel_names[c++ % kChannels]);
    recipients += refs->size();
    benchmark::DoNotOptimize(refs->data());
  }
  s.counters["recipients"] = benchmark::Counter(static_cast<double>(recipients) / static_cast<double>(s.iterations()));
}
BENCHMARK(BM_ChannelRecipients);

// 7,919 has no common factor with 10,000, so the walk visits every user once before it repeats,
// and half of them are online.
void BM_SearchOnlineUser(benchmark::State& s) {
  Chat& chat = TheChat();
  int u = 0;
  for (auto _ : s) {
    // Every second search is for a registered user who is not in the chat.
    u = (u + 7919) % kUsers;
    benchmark::DoNotOptimize(state::SearchOnlineUser(chat.user_names[u]));
  }
}
BENCHMARK(BM_SearchOnlineUser);

// Most pairs are misses: 16 of every 200 are memberships. At i = 3 user 3,757 is asked about
// channel 3, which he joined at k = 8; at i = 1 user 2,919 is not in channel 1.
void BM_IsUserInChannel(benchmark::State& s) {
  Chat& chat = TheChat();
  size_t i = 0;
  for (auto _ : s) {
    ++i;
    benchmark::DoNotOptimize(
        state::IsUserInChannel(chat.user_names[(i * 7919) % kOnline], chat.channel_names[i % kChannels]));
  }
}
BENCHMARK(BM_IsUserInChannel);

void BM_SearchConnectionById(benchmark::State& s) {
  Chat& chat = TheChat();
  size_t i = 0;
  for (auto _ : s) benchmark::DoNotOptimize(state::SearchConnectionById(chat.conn_ids[i++ % chat.conn_ids.size()]));
}
BENCHMARK(BM_SearchConnectionById);

// Asks only for even users from 0 to 3,998, the ones given a connection, so every name has one to
// find.
void BM_SearchConnectionByUserName(benchmark::State& s) {
  Chat& chat = TheChat();
  size_t i = 0;
  for (auto _ : s)
    benchmark::DoNotOptimize(state::SearchConnectionByUserName(chat.user_names[(i++ * 2) % (kConnections * 2)]));
}
BENCHMARK(BM_SearchConnectionByUserName);

void BM_GetAllConnectionsReferencesInChat(benchmark::State& s) {
  // Called only to fill the registries, which matters when a filter runs this benchmark alone.
  TheChat();
  for (auto _ : s) benchmark::DoNotOptimize(state::GetAllConnectionsReferences(true).size());
}
BENCHMARK(BM_GetAllConnectionsReferencesInChat);

}  // namespace

BENCHMARK_MAIN();
