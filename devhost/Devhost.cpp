#include "devhost/Devhost.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "host/Host_buffer.h"
#include "host/Host_ids.h"
#include "platform/Clock.h"
#include "platform/Dynamic_library.h"
#include "platform/Text.h"

namespace devhost {

using nlohmann::json;

namespace {

Devhost* g_devhost = nullptr;  // the callbacks carry only a plug-in id; one devhost runs per process
constexpr uint32_t kPluginId = 7;

int32_t MURMUREL_CALL HostGetData(uint32_t, int32_t data_id, uint8_t* out, int32_t out_size, const uint8_t* in,
                                  int32_t in_size) {
  try {
    return g_devhost ? g_devhost->HandleGetData(data_id, out, out_size, in, in_size) : 0;
  } catch (...) {
    return 0;
  }
}

void MURMUREL_CALL HostProcess(uint32_t, int32_t command_id, const uint8_t* buffer, int32_t size) {
  try {
    if (g_devhost) g_devhost->HandleProcess(command_id, buffer, size);
  } catch (...) {
  }
}

std::string Hex(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; data && i < size; ++i) out += digits[data[i] >> 4], out += digits[data[i] & 15];
  return out;
}

std::vector<uint8_t> Copy(const uint8_t* data, int32_t size) {
  if (!data || size <= 0) return {};
  return std::vector<uint8_t>(data, data + size);
}

std::string Text(host::BufferReader& reader) {
  return platform::Utf16ToUtf8(reader.ReadString());
}

}  // namespace

Devhost::Devhost(Options options) : options_(std::move(options)) {
  g_devhost = this;
}

Devhost::~Devhost() {
  if (started_) PluginStop();
  Unload();
  g_devhost = nullptr;
}

void Devhost::Unload() {
  host_thread_.Run([this] {
    if (library_) platform::FreeDynamicLibrary(library_);
    library_ = nullptr;
    plugin_start_ = nullptr;
    plugin_process_ = nullptr;
    plugin_get_data_ = nullptr;
    plugin_show_options_ = nullptr;
    plugin_show_about_ = nullptr;
    plugin_stop_ = nullptr;
  });
}

bool Devhost::Load(std::string& error) {
  host_thread_.Run([&] { library_ = platform::LoadDynamicLibrary(options_.plugin_path); });
  if (!library_) {
    error = "cannot load " + options_.plugin_path + ": " + platform::LastLoadError();
    return false;
  }
  plugin_start_ = reinterpret_cast<PluginStartFn>(platform::FindExport(library_, "PluginStart"));
  plugin_process_ = reinterpret_cast<PluginProcessFn>(platform::FindExport(library_, "PluginProcess"));
  plugin_get_data_ = reinterpret_cast<PluginGetDataFn>(platform::FindExport(library_, "PluginGetData"));
  plugin_show_options_ = reinterpret_cast<PluginVoidFn>(platform::FindExport(library_, "PluginShowOptions"));
  plugin_show_about_ = reinterpret_cast<PluginVoidFn>(platform::FindExport(library_, "PluginShowAbout"));
  plugin_stop_ = reinterpret_cast<PluginVoidFn>(platform::FindExport(library_, "PluginStop"));
  if (!plugin_start_ || !plugin_process_ || !plugin_get_data_ || !plugin_show_options_ || !plugin_show_about_ ||
      !plugin_stop_) {
    error = "the library does not export the six plug-in entry points";
    return false;
  }
  return true;
}

std::u16string Devhost::PluginTitle() {
  std::u16string title;
  host_thread_.Run([&] {
    const int32_t size = plugin_get_data_(host::kPluginDataTitle, 0, 0, nullptr, 0);
    if (size <= 0) return;
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    plugin_get_data_(host::kPluginDataTitle, 0, 0, buffer.data(), size);
    host::BufferReader reader(buffer);
    title = reader.ReadString();
  });
  return title;
}

void Devhost::PluginStart() {
  host_thread_.Run([this] {
    if (started_ || !plugin_start_) return;
    started_ = true;
    plugin_start_(kPluginId, &HostProcess, &HostGetData);
  });
}

void Devhost::PluginStop() {
  host_thread_.Run([this] {
    if (!started_) return;
    plugin_stop_();
    started_ = false;
    // A stopped plug-in has no virtual users in the chat any more.
    chat_.DropVirtualUsers();
  });
}

bool Devhost::PluginReload(std::string& error, bool& unloaded) {
  // One task on the host thread: no event or window message of the old library runs between the steps.
  bool loaded = false;
  host_thread_.Run([&] {
    PluginStop();
    Unload();
    unloaded = !platform::DynamicLibraryLoaded(options_.plugin_path);
    loaded = Load(error);
    if (!loaded) {
      Unload();
      return;
    }
    PluginTitle();  // a host asks the title of every plug-in it loads, before it starts it
    PluginStart();
  });
  return loaded;
}

// ---- Events ----

void Devhost::PostEvents(HostEvents events, std::shared_ptr<DeliveryTimes> times) {
  if (events.empty()) return;
  // One task for the whole change: its events reach the plug-in back to back, as a chat server sends them, and
  // the devhost's own queueing stays out of the time between them.
  auto batch = std::make_shared<HostEvents>(std::move(events));
  host_thread_.Post([this, batch, times] {
    if (!started_) return;  // a stopped plug-in hears nothing
    // Recorded first, so the simulator's own bookkeeping (building and dropping records) is not timed as the
    // plug-in's and does not take the processor between two events of one change.
    Record(*batch);
    const int64_t cpu_start = times ? platform::ThreadCpuMicroseconds() : 0;
    for (const auto& event : *batch) Deliver(event, times.get());
    if (times) times->cpu_us += platform::ThreadCpuMicroseconds() - cpu_start;
  });
}

namespace {
int64_t SteadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void Devhost::Record(HostEvents& events) {
  std::lock_guard lock(records_mutex_);
  for (auto& event : events) {
    // Only the latest events are kept: a long run (a benchmark sends millions) must not grow without bound.
    while (!events_.empty() && events_.size() >= options_.kept_records) events_.pop_front();
    events_.push_back(EventRecord{++events_delivered_, event.code, std::move(event.fields),
                                  static_cast<int32_t>(event.buffer.size())});
  }
}

void Devhost::Deliver(const HostEvent& event, DeliveryTimes* times) {
  const auto size = static_cast<int32_t>(event.buffer.size());
  // The third argument carries the buffer's size, so the plug-in can bound its parsing.
  const int64_t start = times ? SteadyMicroseconds() : 0;
  plugin_process_(event.code, event.buffer.empty() ? nullptr : event.buffer.data(), size);
  if (times) {
    // Written on the host thread only; Apply reads it after the host thread has passed these events.
    if (!times->first_call_us) times->first_call_us = start;
    times->busy_us += SteadyMicroseconds() - start;
  }
}

DeliveryTimes Devhost::Apply(const std::function<HostEvents(Chat&)>& change) {
  auto times = std::make_shared<DeliveryTimes>();
  {
    std::lock_guard lock(order_mutex_);
    PostEvents(change(chat_), times);
  }
  // Wait until the host thread has delivered them (and everything queued before).
  // (On the host thread itself they are still queued behind the caller, and the times are empty.)
  if (!host_thread_.OnThisThread()) host_thread_.Run([] {});
  return *times;
}

bool Devhost::WaitHostThread(int timeout_ms) {
  if (host_thread_.OnThisThread()) return true;
  auto reached = std::make_shared<std::atomic<bool>>(false);
  host_thread_.Post([reached] { *reached = true; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!*reached && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return *reached;
}

// ---- Callbacks ----

void Devhost::Record(const std::string& kind, int32_t id, json fields, const uint8_t* buffer, int32_t size) {
  std::lock_guard lock(records_mutex_);
  // Bounded like the events: a long run must not grow without end.
  while (!records_.empty() && records_.size() >= options_.kept_records) records_.pop_front();
  records_.push_back(CallRecord{++calls_recorded_, kind, id, std::move(fields), host_thread_.OnThisThread(), size,
                                Hex(buffer, buffer && size > 0 ? size : 0)});
}

int32_t Devhost::HandleGetData(int32_t data_id, uint8_t* out, int32_t out_size, const uint8_t* in, int32_t in_size) {
  const std::vector<uint8_t> request = Copy(in, in_size);
  std::vector<uint8_t> answer;
  if (!out) {
    // The first step of a request: it is recorded once, and its answer kept for the second step.
    json fields = json::object();
    if (data_id == host::kDataHostDirectory) {
      answer = host::BufferWriter().WriteString(platform::Utf8ToUtf16(options_.home)).Take();
    } else {
      try {
        auto reply = chat_.Answer(data_id, request, fields);
        if (reply) answer = std::move(*reply);
      } catch (const std::exception& e) {
        fields["error"] = std::string("malformed request: ") + e.what();
      }
    }
    fields["reply_size"] = answer.size();
    Record("data", data_id, std::move(fields), in, in_size);
    std::lock_guard lock(records_mutex_);
    pending_id_ = data_id;
    pending_request_ = request;
    pending_answer_ = answer;
    return static_cast<int32_t>(answer.size());
  }
  bool pending = false;
  {
    std::lock_guard lock(records_mutex_);
    pending = pending_id_ == data_id && pending_request_ == request;
    if (pending) answer = pending_answer_;
  }
  if (!pending) {
    // A second step without its first: answered from the chat as it is now.
    json unused;
    if (data_id == host::kDataHostDirectory) {
      answer = host::BufferWriter().WriteString(platform::Utf8ToUtf16(options_.home)).Take();
    } else {
      try {
        auto reply = chat_.Answer(data_id, request, unused);
        if (reply) answer = std::move(*reply);
      } catch (const std::exception&) {
      }
    }
  }
  const size_t written = std::min(answer.size(), static_cast<size_t>(std::max(out_size, 0)));
  if (written) std::memcpy(out, answer.data(), written);
  return static_cast<int32_t>(written);
}

void Devhost::HandleProcess(int32_t command_id, const uint8_t* buffer, int32_t size) {
  json fields = json::object();
  if (!buffer && size > 0) {
    fields["error"] = "a null buffer with size " + std::to_string(size);
    Record("command", command_id, std::move(fields), nullptr, size);
    return;
  }
  const std::vector<uint8_t> bytes = Copy(buffer, size);
  try {
    RunCommand(command_id, bytes, fields);
  } catch (const std::exception& e) {
    fields["error"] = std::string("malformed command buffer: ") + e.what();
  }
  Record("command", command_id, std::move(fields), buffer, size);
}

void Devhost::RunCommand(int32_t command_id, const std::vector<uint8_t>& buffer, json& fields) {
  host::BufferReader reader(buffer);
  // Decodes every field first: a command whose buffer does not match its layout is recorded and not carried out.
  auto finish = [&] {
    if (!reader.AtEnd()) throw std::runtime_error(std::to_string(reader.Remaining()) + " bytes left over");
  };
  std::lock_guard lock(order_mutex_);
  switch (command_id) {
    case host::kCommandConnectVirtualUser: {
      fields["name"] = Text(reader);
      fields["ip"] = Text(reader);
      fields["constant"] = reader.ReadInt32();
      fields["password"] = Text(reader);
      fields["tail"] = reader.ReadInt32();
      finish();
      PostEvents(chat_.ConnectVirtualUser(fields["name"], fields["ip"], fields["password"]));
      break;
    }
    case host::kCommandDisconnectVirtualUser:
      fields["name"] = Text(reader);
      finish();
      PostEvents(chat_.DisconnectVirtualUser(fields["name"]));
      break;
    case host::kCommandPublicMessage:
      fields["user"] = Text(reader);
      fields["mode"] = reader.ReadInt32();
      fields["channel"] = Text(reader);
      fields["text"] = Text(reader);
      finish();
      PostEvents(chat_.VirtualUserSays(fields["user"], fields["mode"], fields["channel"], fields["text"]));
      break;
    case host::kCommandJoinChannel:
      fields["user"] = Text(reader);
      fields["channel"] = Text(reader);
      fields["visible"] = reader.ReadInt32();
      fields["enter_type"] = reader.ReadInt32();
      finish();
      PostEvents(chat_.VirtualUserJoins(fields["user"], fields["channel"], fields["visible"], fields["enter_type"]));
      break;
    case host::kCommandLeaveChannel:
      fields["user"] = Text(reader);
      fields["channel"] = Text(reader);
      finish();
      PostEvents(chat_.VirtualUserLeaves(fields["user"], fields["channel"]));
      break;
    case host::kCommandStopPlugin:
      // The plug-in asks to be stopped: done once the current call into it has returned.
      host_thread_.Post([this] { PluginStop(); });
      break;
    default:
      fields["note"] = "not a command of this server";
      break;
  }
}

// ---- Reports ----

json Devhost::Commands(int64_t since) {
  std::lock_guard lock(records_mutex_);
  json list = json::array();
  for (const auto& r : records_) {
    if (r.n <= since) continue;
    list.push_back({{"n", r.n},
                    {"kind", r.kind},
                    {"id", r.id},
                    {"fields", r.fields},
                    {"host_thread", r.host_thread},
                    {"size", r.size},
                    {"raw", r.raw}});
  }
  return list;
}

json Devhost::Events(int64_t since) {
  std::lock_guard lock(records_mutex_);
  json list = json::array();
  for (const auto& e : events_) {
    if (e.n <= since) continue;
    list.push_back({{"n", e.n}, {"code", e.code}, {"fields", e.fields}, {"size", e.size}});
  }
  return list;
}

json Devhost::State() {
  json state = chat_.State();
  state["plugin_started"] = PluginStarted();
  state["home"] = options_.home;
  state["plugin"] = options_.plugin_path;
  return state;
}

}  // namespace devhost
