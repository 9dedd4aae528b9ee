#include "State_fixture.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "Action_recorder.h"
#include "Timing.h"
#include "common/Data_folder.h"
#include "common/Text_utils.h"
#include "host/Cf_functions.h"
#include "host/Host_buffer.h"
#include "host/Host_link.h"
#include "platform/Main_thread.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "state/Action_outlet.h"
#include "state/Auth_queue.h"
#include "state/Channel_watchers.h"
#include "state/Channels.h"
#include "state/Connections_testing.h"
#include "state/Disconnect_outlet.h"
#include "state/Memberships.h"
#include "state/Online_users.h"
#include "state/Registries.h"
#include "state/Users.h"

namespace state_test {

// Atomic because a test may move the clocks while another thread reads them; each set-up puts both
// back to these starting values.
std::atomic<int64_t> g_fake_ms{1'000'000};
std::atomic<int64_t> g_fake_unix{1'700'000'000};

void Recorder::Add(Event event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<Event> Recorder::Events() {
  std::lock_guard lock(mutex_);
  // Answers a copy, so the caller can walk it without the lock while the main thread goes on
  // adding.
  return events_;
}

void Recorder::Clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::vector<std::string> Recorder::Summary() {
  std::vector<std::string> out;
  for (const Event& e : Events()) {
    // Narrows each UTF-16 unit to a char, which keeps ASCII only; compare other text through
    // Events().
    std::string detail(e.detail.begin(), e.detail.end());
    // A command shows its user name here, so the "+extra" mark is visible only in the event's
    // detail, and a command other than 1002 appears as a bare "command:".
    if (e.kind == "command") detail = std::string(e.subject.begin(), e.subject.end());
    out.push_back(e.kind + ":" + detail);
  }
  return out;
}

Recorder& TheRecorder() {
  // Never deleted, so a thread that records during program exit still finds a live object.
  static Recorder* recorder = new Recorder;
  return *recorder;
}

namespace {
std::atomic<size_t> g_host_commands{0};
}  // namespace

size_t HostCommandsReceived() {
  return g_host_commands.load();
}

void DrainMainThread() {
  // A sent task can overtake posted ones (on Windows a sent message is handled before the posted ones in the
  // queue), so the barrier is a posted task of its own, which runs after everything posted before it.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  // The task shares ownership of the flag because the wait below can give up first; a task that
  // runs later still writes to live memory.
  platform::Post([ran] { *ran = true; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_timing::ScaledMs(10000));
  // Also ends when the main thread is not running or the deadline passes, so a test cannot hang
  // here; in those cases it returns without having seen the barrier run.
  platform::WaitPumping(
      [&] { return ran->load() || !platform::MainThreadRunning() || std::chrono::steady_clock::now() > deadline; });
}

namespace {

int64_t FakeMs() {
  return g_fake_ms;
}
int64_t FakeUnix() {
  return g_fake_unix;
}

void MURMUREL_CALL RecordHostCommand(uint32_t, int32_t command_id, const uint8_t* buffer, int32_t size) {
  ++g_host_commands;
  Event event;
  event.kind = "command";
  event.on_main_thread = platform::IsMainThread();
  host::BufferReader reader(buffer, static_cast<size_t>(size));
  if (command_id == 1002) {
    event.subject = reader.ReadString();
    // The buffer holds exactly the name.
    event.detail = reader.AtEnd() ? u"1002" : u"1002+extra";
  } else {
    event.detail = u"other";
  }
  TheRecorder().Add(std::move(event));
}

class ObserverRecorder : public state::ConnectionsObserver {
 public:
  void ConnectionsChanged(state::ConnectionChange change, const state::LogicalConnection& record) override {
    Event event;
    event.kind = "window";
    event.subject = record.id;
    // One digit for the change code: 1 becomes "1". This holds for codes 0 to 9 only.
    event.detail = std::u16string(1, static_cast<char16_t>(u'0' + change));
    event.on_main_thread = platform::IsMainThread();
    // Copied, so a test sees the record as it was when notified, whatever happens to the
    // connection afterwards.
    event.record = record;
    TheRecorder().Add(std::move(event));
  }
  void ConnectionsCountChanged(size_t count) override {
    Event event;
    event.kind = "count";
    const std::string text = std::to_string(count);
    event.detail.assign(text.begin(), text.end());
    event.on_main_thread = platform::IsMainThread();
    TheRecorder().Add(std::move(event));
  }
};

ObserverRecorder g_observer;

// Plays the host for the whole program: a thread of its own becomes the main thread and runs its message loop,
// so that the test thread, like a listener thread, has to hand commands over and notifications arrive later.
class MainThreadEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Log lines go to logs/ of a fresh data folder per run, which is also the working directory.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("murmurel_state_test_" + platform::Utf16ToAscii(platform::SecureRandomHex128()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "logs");
    // The tests open "logs" as a relative path, so this must be the folder that holds it.
    std::filesystem::current_path(folder);
    common::SetDataFolder(platform::Utf8ToUtf16(folder.string()) + u"\\");
    host_ = std::thread([this] {
      platform::StartMainThread();
      // Set only after the platform has started on this thread; SetUp waits for it, so no test
      // runs before there is a main thread to post to.
      started_ = true;
      while (!stop_) platform::PumpHostLoopFor(10);
      platform::StopMainThread();
    });
    while (!started_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    // The loop looks at this flag between pumps, so the join waits for the current pump to end and
    // for the platform to stop on its own thread.
    stop_ = true;
    host_.join();
  }

 private:
  std::thread host_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stop_{false};
};

// Registered during static initialisation, before the tests run; googletest owns the object and
// deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new MainThreadEnvironment);

}  // namespace

void RegistryTest::SetUp() {
  state::SetConnectionsWindowObserver(nullptr);
  state::SetMainWindowObserver(nullptr);
  // With the observers detached, this lets leftover notifications run out before the registries
  // are started and emptied.
  DrainMainThread();
  state::StartChatRegistries();
  state::test_seams::ClearConnections();
  state::StartConnectionsRegistry();
  g_fake_ms = 1'000'000;
  g_fake_unix = 1'700'000'000;
  state::test_seams::SetConnectionsClocks(FakeMs, FakeUnix);
  host::SetHostLink(7, RecordHostCommand, nullptr);
  state::SetDisconnectOutlet([](const std::u16string& name) { host::DisconnectVirtualUser(name); });
  test_support::SetActionRecorder([](const state::ConnRef& conn, const std::u16string& name,
                                     const std::u16string& result, bool result_is_complete) {
    Event event;
    event.kind = "action";
    event.subject = state::GetConnectionId(conn);
    // An incomplete result is the inside of an object and gets its braces here: "n":2 sent as m is
    // recorded as m={"n":2}.
    event.detail = name + u"=" + (result_is_complete ? result : u"{" + result + u"}");
    event.on_main_thread = platform::IsMainThread();
    TheRecorder().Add(std::move(event));
  });
  state::SetConnectionsWindowObserver(&g_observer);
  state::SetMainWindowObserver(&g_observer);
  TheRecorder().Clear();
}

void RegistryTest::TearDown() {
  state::SetConnectionsWindowObserver(nullptr);
  state::SetMainWindowObserver(nullptr);
  DrainMainThread();
  test_support::SetActionRecorder({});
  state::SetDisconnectOutlet({});
  host::SetHostLink(0, nullptr, nullptr);
  state::test_seams::SetConnectionsClocks(nullptr, nullptr);
  state::test_seams::ClearConnections();
  TheRecorder().Clear();
}

void RegistryTest::ForgetRecorded() {
  // Drain first: a notification still queued at the clear would otherwise show up among the events
  // of the next step.
  DrainMainThread();
  TheRecorder().Clear();
}

// Owned jointly by the RecordingWriter, the installed factory and each batch, so a batch that
// outlives the writer still has a valid list and mutex.
struct RecordingWriter::Shared {
  std::mutex mutex;
  std::vector<std::u16string> writes;
  std::set<uint32_t> failing;
};

namespace {

class RecordingBatch final : public state::ActionWriteBatch {
 public:
  RecordingBatch(std::shared_ptr<RecordingWriter::Shared> shared, std::u16string_view name, std::u16string_view value)
      : shared_(std::move(shared)), action_(std::u16string(name) + u"=" + std::u16string(value)) {}
  bool WriteAction(uint32_t socket, int32_t /*transport*/) override { return Record(socket, action_); }
  bool WriteText(uint32_t socket, int32_t /*transport*/, const std::u16string& text) override {
    return Record(socket, text);
  }

 private:
  bool Record(uint32_t socket, const std::u16string& text) {
    std::lock_guard lock(shared_->mutex);
    // A failing socket answers false and leaves no entry, so Writes() and Count() cover successful
    // writes only.
    if (shared_->failing.count(socket)) return false;
    shared_->writes.push_back(common::IntToText(socket) + u":" + text);
    return true;
  }
  std::shared_ptr<RecordingWriter::Shared> shared_;
  std::u16string action_;
};

}  // namespace

RecordingWriter::RecordingWriter() : shared_(std::make_shared<Shared>()) {
  // Captures the shared state and not this, so the factory does not depend on the writer's
  // lifetime.
  state::SetActionWriter([shared = shared_](std::u16string_view name, std::u16string_view value) {
    return std::unique_ptr<state::ActionWriteBatch>(std::make_unique<RecordingBatch>(shared, name, value));
  });
}

RecordingWriter::~RecordingWriter() {
  // Installs an empty writer, not the one that was there before, so the lifetimes of two
  // RecordingWriters should not overlap.
  state::SetActionWriter({});
}

std::vector<std::u16string> RecordingWriter::Writes() {
  std::lock_guard lock(shared_->mutex);
  return shared_->writes;
}

size_t RecordingWriter::Count() {
  std::lock_guard lock(shared_->mutex);
  return shared_->writes.size();
}

void RecordingWriter::Fail(uint32_t socket) {
  std::lock_guard lock(shared_->mutex);
  shared_->failing.insert(socket);
}

state::ConnRef RegistryTest::AddHttp(const std::u16string& app) {
  return state::SearchConnectionById(state::AddConnection(app, u"10.0.0.1", 0, false, state::kTransportHttp));
}

state::ConnRef RegistryTest::AddTcp(uint32_t socket, const std::u16string& app) {
  return state::SearchConnectionById(state::AddConnection(app, u"10.0.0.2", socket, true, state::kTransportTcp));
}

state::OnlineUserRef RegistryTest::ConnectUser(const state::ConnRef& conn, const std::u16string& name) {
  // The order matters: the online user is made from the registered user, and the connection then
  // takes the online user before its state is set. Actions sent on the way are recorded; call
  // ForgetRecorded() afterwards to start from an empty list.
  state::AddUser(name, u"0", u"10.1.1.1", 0, 0);
  const state::OnlineUserRef online = state::AddOnlineUser(state::SearchUser(name), u"", u"", u"", false, 0);
  state::SetConnectionUser(conn, online);
  state::SetConnectionAuthState(conn, state::kAuthInChat);
  return online;
}

}  // namespace state_test
