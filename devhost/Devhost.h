// The simulated chat server: loads the plug-in library through its six exports, owns the host thread on which it
// calls them, delivers host events and answers data requests from its in-memory chat, carries out the plug-in's
// commands, and records every callback call and every event.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "devhost/Chat.h"
#include "platform/Abi.h"
#include "platform/Task_thread.h"

namespace devhost {

struct Options {
  std::string home;         // host directory answered to data id 2010, with a trailing separator
  std::string plugin_path;  // the plug-in library
  int control_port = 9750;
  bool demo = false;
  bool start = true;
  // How many of the latest data requests and commands, and of the latest events, the records keep.
  size_t kept_records = 200000;
};

// One data request or command the plug-in made.
struct CallRecord {
  int64_t n;
  std::string kind;  // "data" or "command"
  int32_t id;
  nlohmann::json fields;
  bool host_thread;
  int32_t size;
  std::string raw;  // the request or command buffer in hexadecimal
};

// One event delivered to the plug-in.
struct EventRecord {
  int64_t n;
  int32_t code;
  nlohmann::json fields;
  int32_t size;
};

// When the plug-in was first called with the events of one change (steady clock, microseconds; 0 when no event
// was delivered) and how long its PluginProcess calls for them kept the host thread busy in all.
struct DeliveryTimes {
  int64_t first_call_us = 0;
  int64_t busy_us = 0;
  // The host thread's processor time over the whole delivery (the calls and the little between them): about
  // busy_us less the time the thread waited for a processor.
  int64_t cpu_us = 0;
};

class Devhost {
 public:
  explicit Devhost(Options options);
  ~Devhost();

  // Loads the library and looks up the six exports; false with a message on failure.
  bool Load(std::string& error);
  bool Loaded() const { return library_ != nullptr; }
  std::u16string PluginTitle();  // through PluginGetData 2810

  void PluginStart();
  void PluginStop();
  // What a host does to replace or restart a plug-in without leaving its process: stops it as at its own stop,
  // frees the library, loads it again, asks its title and starts it. `unloaded` tells whether the system had let
  // the library go in between. False with a message when the library does not load again (the devhost then has
  // no plug-in, and starting it fails).
  bool PluginReload(std::string& error, bool& unloaded);
  bool PluginStarted() const { return started_; }

  // Changes the chat and delivers the events of the change to the plug-in, in order, on the host thread; waits
  // until they have been delivered. Errors of the change (ControlError) reach the caller.
  DeliveryTimes Apply(const std::function<HostEvents(Chat&)>& change);
  Chat& chat() { return chat_; }

  // Waits until the host thread has handled everything queued to it so far (window messages posted before
  // included), at most timeout_ms; false when it did not get there in time (a modal loop that does not return
  // still handles the queue, so false means the host thread is busy).
  bool WaitHostThread(int timeout_ms);
  uint32_t HostThreadId() const { return host_thread_.ThreadId(); }

  nlohmann::json Commands(int64_t since);
  nlohmann::json Events(int64_t since);
  nlohmann::json State();
  const Options& options() const { return options_; }

  // The host callbacks, routed to the one running devhost.
  int32_t HandleGetData(int32_t data_id, uint8_t* out, int32_t out_size, const uint8_t* in, int32_t in_size);
  void HandleProcess(int32_t command_id, const uint8_t* buffer, int32_t size);

 private:
  void Record(const std::string& kind, int32_t id, nlohmann::json fields, const uint8_t* buffer, int32_t size);
  // Queues the events for the host thread; the caller holds order_mutex_, so events of different threads keep the
  // order of their changes.
  void PostEvents(HostEvents events, std::shared_ptr<DeliveryTimes> times = nullptr);
  void Record(HostEvents& events);
  void Deliver(const HostEvent& event, DeliveryTimes* times);
  void RunCommand(int32_t command_id, const std::vector<uint8_t>& buffer, nlohmann::json& fields);
  // Frees the library on the host thread and forgets its entry points.
  void Unload();

  Options options_;
  Chat chat_;
  platform::TaskThread host_thread_;
  void* library_ = nullptr;
  PluginStartFn plugin_start_ = nullptr;
  PluginProcessFn plugin_process_ = nullptr;
  PluginGetDataFn plugin_get_data_ = nullptr;
  PluginVoidFn plugin_show_options_ = nullptr;
  PluginVoidFn plugin_show_about_ = nullptr;
  PluginVoidFn plugin_stop_ = nullptr;
  std::atomic<bool> started_{false};

  std::mutex order_mutex_;
  std::mutex records_mutex_;
  // The latest options_.kept_records data requests and commands; n counts every one since the start.
  std::deque<CallRecord> records_;
  int64_t calls_recorded_ = 0;
  // The latest options_.kept_records delivered events; n counts every event delivered since the start.
  std::deque<EventRecord> events_;
  int64_t events_delivered_ = 0;
  // The answer of the last first-step data request, served again by its second step.
  int32_t pending_id_ = 0;
  std::vector<uint8_t> pending_request_;
  std::vector<uint8_t> pending_answer_;
};

}  // namespace devhost
