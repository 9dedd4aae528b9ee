// The list of users in the chat (100 users) answered from its kept text against built for every request, at a
// given number of requests per change of the list: each iteration makes one change (a user's state) and then
// that many requests. The figure to compare is the time per request (items/s); where the two meet is the change
// rate at which keeping the text stops paying.
#include <benchmark/benchmark.h>

#include <string>

#include "rpc/List_replies.h"
#include "state/Online_users.h"
#include "state/Users.h"

namespace {

constexpr int kOnline = 100;

std::u16string UserName(int n) {
  const std::string digits = std::to_string(n);
  return u"user" + std::u16string(digits.begin(), digits.end());
}

void FillChat() {
  state::StartOnlineUsersRegistry();
  state::StartUsersRegistry();
  for (int u = 0; u < kOnline; ++u) {
    state::AddUser(UserName(u), u"0", u"10.0.0.1", static_cast<uint32_t>(u % 2), 0);
    state::AddOnlineUser(state::SearchUser(UserName(u)), u"online", u"", u"", false, 0);
  }
}

template <std::u16string (*Answer)()>
void RequestsPerChange(benchmark::State& state) {
  FillChat();
  const int64_t requests = state.range(0);
  size_t bytes = 0;
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    state::SetOnlineUserState(u"user7", flip ? u"away" : u"online");
    for (int64_t r = 0; r < requests; ++r) {
      const std::u16string text = Answer();
      bytes += text.size();
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * requests);
  state.counters["chars_per_request"] = static_cast<double>(bytes) / static_cast<double>(state.iterations() * requests);
}

void Kept(benchmark::State& state) {
  RequestsPerChange<rpc::OnlineUsersResult>(state);
}
void Built(benchmark::State& state) {
  RequestsPerChange<rpc::BuildOnlineUsersResult>(state);
}

BENCHMARK(Kept)->Arg(1)->Arg(2)->Arg(4)->Arg(16)->Arg(128);
BENCHMARK(Built)->Arg(1)->Arg(2)->Arg(4)->Arg(16)->Arg(128);

}  // namespace

BENCHMARK_MAIN();
