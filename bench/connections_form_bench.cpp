// The connections window's model at 2,000 client connections: opening the window (loading the registry), bursts
// of 1,000 changes delivered to the model, one tick of the ages, and a burst of 1,000 conn_init through the real
// registry until the open window has listed them all. The Win32 view's drawing is not part of these figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/Main_thread.h"
#include "state/Connections.h"
#include "state/Connections_testing.h"
#include "state/Online_users.h"
#include "state/Users.h"
#include "ui/Connections_form.h"

namespace {

constexpr int kConnections = 2'000;
constexpr int kBurst = 1'000;

std::u16string Numbered(const char16_t* prefix, int n) {
  const std::string digits = std::to_string(n);
  return prefix + std::u16string(digits.begin(), digits.end());
}

state::LogicalConnection Record(int n) {
  state::LogicalConnection r;
  r.id = Numbered(u"0123456789ABCDEF0123456789AB", n);  // 32 characters like a real id
  r.ip = u"192.168.10.20";
  r.app_name = u"Web chat front end";
  r.connection_time = 1'700'000'000;
  r.last_action = r.connection_time;
  return r;
}

// A list of kConnections rows, as the window holds them after opening.
void Fill(ui::TConnectionsList& list) {
  for (int i = 0; i < kConnections; ++i) list.ConnectionsChanged(state::kConnectionAdded, Record(i));
}

// The registry with kConnections connections, every second one with a user in the chat.
struct Registry {
  Registry() {
    state::StartUsersRegistry();
    state::StartOnlineUsersRegistry();
    state::StartConnectionsRegistry();
    for (int i = 0; i < kConnections; ++i) {
      const std::u16string id = state::AddConnection(u"bench", u"127.0.0.1", 0, false, state::kTransportHttp);
      if (i % 2) continue;
      const std::u16string name = Numbered(u"user", i);
      state::AddUser(name, u"0", u"127.0.0.1", 0, 0);
      const state::ConnRef conn = state::SearchConnectionById(id);
      state::SetConnectionUser(conn, state::AddOnlineUser(state::SearchUser(name), u"", u"", u"", false, 0));
      state::SetConnectionAuthState(conn, state::kAuthInChat);
    }
  }
  ~Registry() {
    state::StopConnectionsRegistry();
    state::StopOnlineUsersRegistry();
    state::StopUsersRegistry();
    state::test_seams::ClearConnections();
  }
};

void BM_OpenWith2000Connections(benchmark::State& s) {
  Registry registry;
  for (auto _ : s) {
    ui::TConnectionsList list;
    list.FormShow(true);
    benchmark::DoNotOptimize(list.RowCount());
  }
  s.counters["rows"] = kConnections;
}
BENCHMARK(BM_OpenWith2000Connections)->Unit(benchmark::kMillisecond);

// The deletions come in random order; the first read by position afterwards (the view's repaint) is included.
void BM_Burst1000Deletions(benchmark::State& s) {
  std::vector<int> victims(kConnections);
  for (int i = 0; i < kConnections; ++i) victims[static_cast<size_t>(i)] = i;
  std::shuffle(victims.begin(), victims.end(), std::mt19937(42));
  victims.resize(kBurst);
  for (auto _ : s) {
    s.PauseTiming();
    auto list = std::make_unique<ui::TConnectionsList>();
    Fill(*list);
    s.ResumeTiming();
    for (int n : victims) list->ConnectionsChanged(state::kConnectionDeleting, Record(n));
    benchmark::DoNotOptimize(list->CellText(0, ui::kColumnId));
    s.PauseTiming();
    list.reset();
    s.ResumeTiming();
  }
}
BENCHMARK(BM_Burst1000Deletions)->Unit(benchmark::kMillisecond);

void BM_Burst1000Additions(benchmark::State& s) {
  for (auto _ : s) {
    s.PauseTiming();
    auto list = std::make_unique<ui::TConnectionsList>();
    Fill(*list);
    s.ResumeTiming();
    for (int i = 0; i < kBurst; ++i) list->ConnectionsChanged(state::kConnectionAdded, Record(kConnections + i));
    benchmark::DoNotOptimize(list->RowCount());
    s.PauseTiming();
    list.reset();
    s.ResumeTiming();
  }
}
BENCHMARK(BM_Burst1000Additions)->Unit(benchmark::kMillisecond);

// Authorization states of 1,000 rows spread over the list (the nick colour follows each).
void BM_Burst1000StateChanges(benchmark::State& s) {
  ui::TConnectionsList list;
  Fill(list);
  std::vector<state::LogicalConnection> changes;
  for (int i = 0; i < kBurst; ++i) {
    changes.push_back(Record((i * 7919) % kConnections));
    changes.back().auth_state = 8 + i % 3;
  }
  for (auto _ : s) {
    for (const auto& record : changes) list.ConnectionsChanged(state::kConnectionAuthStateChanged, record);
    benchmark::DoNotOptimize(list.Row(0).info.auth_state);
  }
}
BENCHMARK(BM_Burst1000StateChanges)->Unit(benchmark::kMillisecond);

void BM_AgesTick2000Rows(benchmark::State& s) {
  ui::TConnectionsList list;
  Fill(list);
  for (auto _ : s) list.upd_timerTimer();
}
BENCHMARK(BM_AgesTick2000Rows)->Unit(benchmark::kMillisecond);

// 1,000 conn_init through the registry while the window is open on 2,000 rows: the registry posts each change
// to the main thread, which updates the window; timed until the window lists all of them.
void BM_RegistryBurst1000AddsReachTheWindow(benchmark::State& s) {
  platform::StartMainThread();
  Registry registry;
  ui::ShowConnectionsList(true);
  std::vector<std::u16string> added;
  for (auto _ : s) {
    for (int i = 0; i < kBurst; ++i)
      added.push_back(state::AddConnection(u"burst", u"127.0.0.1", 0, false, state::kTransportHttp));
    // A posted marker runs after every change posted before it.
    auto rows = std::make_shared<std::atomic<size_t>>(0);
    platform::Post([rows] { *rows = ui::ConnectionsList()->RowCount() + 1; });
    while (rows->load() == 0) platform::PumpHostLoopFor(1);
    benchmark::DoNotOptimize(rows->load());
    s.PauseTiming();
    for (const auto& id : added) state::DeleteConnectionById(id);
    added.clear();
    auto drained = std::make_shared<std::atomic<bool>>(false);
    platform::Post([drained] { *drained = true; });
    while (!drained->load()) platform::PumpHostLoopFor(1);
    s.ResumeTiming();
  }
  ui::CloseConnectionsList();
  platform::StopMainThread();
}
BENCHMARK(BM_RegistryBurst1000AddsReachTheWindow)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
