#include "devhost/Devhost.h"

#include <cstring>
#include <stdexcept>

#include "host/Host_buffer.h"
#include "platform/Dynamic_library.h"
#include "platform/Text.h"

namespace devhost {
namespace {

Devhost* g_devhost = nullptr;  // the callbacks carry only a plug-in id; one devhost runs per process
constexpr uint32_t kPluginId = 7;

int32_t MURMUREL_CALL HostGetData(uint32_t, int32_t data_id, uint8_t* out, int32_t out_size, const uint8_t* in,
                                  int32_t in_size) {
  return g_devhost ? g_devhost->HandleGetData(data_id, out, out_size, in, in_size) : 0;
}

void MURMUREL_CALL HostProcess(uint32_t, int32_t command_id, const uint8_t* buffer, int32_t size) {
  if (g_devhost) g_devhost->HandleProcess(command_id, buffer, size);
}

std::string Hex(const uint8_t* data, int32_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int32_t i = 0; data && i < size; ++i) out += digits[data[i] >> 4], out += digits[data[i] & 15];
  return out;
}

}  // namespace

Devhost::Devhost(Options options) : options_(std::move(options)) { g_devhost = this; }

Devhost::~Devhost() {
  if (started_) PluginStop();
  if (library_) host_thread_.Run([this] { platform::FreeDynamicLibrary(library_); });
  g_devhost = nullptr;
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
    const int32_t size = plugin_get_data_(2810, 0, 0, nullptr, 0);
    if (size <= 0) return;
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    plugin_get_data_(2810, 0, 0, buffer.data(), size);
    host::BufferReader reader(buffer);
    title = reader.ReadString();
  });
  return title;
}

void Devhost::PluginStart() {
  host_thread_.Run([this] { plugin_start_(kPluginId, &HostProcess, &HostGetData); });
  started_ = true;
}

void Devhost::PluginStop() {
  host_thread_.Run([this] { plugin_stop_(); });
  started_ = false;
}

void Devhost::Record(const std::string& kind, int32_t id, nlohmann::json fields) {
  std::lock_guard lock(records_mutex_);
  records_.push_back(CallRecord{static_cast<int64_t>(records_.size()) + 1, kind, id, std::move(fields),
                                host_thread_.OnThisThread()});
}

int32_t Devhost::HandleGetData(int32_t data_id, uint8_t* out, int32_t out_size, const uint8_t* in, int32_t in_size) {
  std::vector<uint8_t> answer;
  if (data_id == 2010) {
    answer = host::BufferWriter().WriteString(platform::Utf8ToUtf16(options_.home)).Take();
  }
  // Only the second call of a request (the one with a buffer) is recorded, so each request appears once.
  if (out) Record("data", data_id, nlohmann::json{{"request", Hex(in, in_size)}});
  const auto size = static_cast<int32_t>(answer.size());
  if (out && out_size >= size && size > 0) std::memcpy(out, answer.data(), answer.size());
  return size;
}

void Devhost::HandleProcess(int32_t command_id, const uint8_t* buffer, int32_t size) {
  Record("command", command_id, nlohmann::json{{"raw", Hex(buffer, size)}});
}

nlohmann::json Devhost::Commands(int64_t since) {
  std::lock_guard lock(records_mutex_);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& r : records_) {
    if (r.n <= since) continue;
    list.push_back({{"n", r.n}, {"kind", r.kind}, {"id", r.id}, {"fields", r.fields}, {"host_thread", r.host_thread}});
  }
  return list;
}

nlohmann::json Devhost::State() {
  return {{"plugin_started", started_}, {"home", options_.home}, {"plugin", options_.plugin_path}};
}

}  // namespace devhost
