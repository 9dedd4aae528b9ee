// Shared set-up of the registry tests: every registry started empty, the main thread running, and one ordered
// record of what left the registries: host commands, actions and window notifications.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "state/Action_outlet.h"
#include "state/Connections.h"

namespace state_test {

struct Event {
  std::string kind;        // "command", "action", "window", "count"
  std::u16string subject;  // command: the user name; action: conn id; window: conn id
  std::u16string detail;   // action: name + "=" + result; window: change code; count: the number
  bool on_main_thread = false;
  state::LogicalConnection record;  // window: the copy delivered
};

// The ordered record; safe from any thread.
class Recorder {
 public:
  void Add(Event event);
  std::vector<Event> Events();
  void Clear();
  // Kinds and details in order, e.g. "command:alice", "action:user_auth_state=6", "window:1", "count:0".
  std::vector<std::string> Summary();

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

Recorder& TheRecorder();

// Waits until every notification posted so far has been delivered on the main thread.
void DrainMainThread();
// Host commands the fake host has received since the program started.
size_t HostCommandsReceived();

// A fake clock for the connection registry: milliseconds (monotonic) and seconds since 1970 (wall).
extern std::atomic<int64_t> g_fake_ms;
extern std::atomic<int64_t> g_fake_unix;

// A writer standing in for the transport: records each write as "socket:text" (an action's pushed form as
// "socket:name=value") and fails the writes to the sockets in failing. Installed while it lives.
class RecordingWriter {
 public:
  RecordingWriter();
  ~RecordingWriter();
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;
  std::vector<std::u16string> Writes();
  size_t Count();
  void Fail(uint32_t socket);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Forgets what was recorded so far, once every pending notification has arrived.
  static void ForgetRecorded();
  // conn_init of an HTTP client / a raw TCP client on socket.
  static state::ConnRef AddHttp(const std::u16string& app = u"app");
  static state::ConnRef AddTcp(uint32_t socket, const std::u16string& app = u"app");
  // A registered user in the chat, connected through conn in state 9; answers the online user.
  static state::OnlineUserRef ConnectUser(const state::ConnRef& conn, const std::u16string& name);
};

}  // namespace state_test
