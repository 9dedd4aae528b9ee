// The simulated chat server: loads the plug-in library through its six exports, owns the host thread on which it
// calls them and answers the plug-in's data requests, and records every callback call.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/Abi.h"
#include "platform/Task_thread.h"

namespace devhost {

struct Options {
  std::string home;         // host directory answered to data id 2010, with a trailing separator
  std::string plugin_path;  // the plug-in library
  int control_port = 9750;
  bool demo = false;
  bool start = true;
};

// One data request or command the plug-in made.
struct CallRecord {
  int64_t n;
  std::string kind;  // "data" or "command"
  int32_t id;
  nlohmann::json fields;
  bool host_thread;
};

class Devhost {
 public:
  explicit Devhost(Options options);
  ~Devhost();

  // Loads the library and looks up the six exports; false with a message on failure.
  bool Load(std::string& error);
  std::u16string PluginTitle();  // through PluginGetData 2810

  void PluginStart();
  void PluginStop();
  bool PluginStarted() const { return started_; }

  // Runs fn on the host thread and waits.
  void OnHostThread(const std::function<void()>& fn) { host_thread_.Run(fn); }
  void PostToHostThread(std::function<void()> fn) { host_thread_.Post(std::move(fn)); }

  nlohmann::json Commands(int64_t since);
  nlohmann::json State();
  const Options& options() const { return options_; }

  // The host callbacks, routed to the one running devhost.
  int32_t HandleGetData(int32_t data_id, uint8_t* out, int32_t out_size, const uint8_t* in, int32_t in_size);
  void HandleProcess(int32_t command_id, const uint8_t* buffer, int32_t size);

 private:
  void Record(const std::string& kind, int32_t id, nlohmann::json fields);

  Options options_;
  platform::TaskThread host_thread_;
  void* library_ = nullptr;
  PluginStartFn plugin_start_ = nullptr;
  PluginProcessFn plugin_process_ = nullptr;
  PluginGetDataFn plugin_get_data_ = nullptr;
  PluginVoidFn plugin_show_options_ = nullptr;
  PluginVoidFn plugin_show_about_ = nullptr;
  PluginVoidFn plugin_stop_ = nullptr;
  bool started_ = false;

  std::mutex records_mutex_;
  std::vector<CallRecord> records_;
};

}  // namespace devhost
