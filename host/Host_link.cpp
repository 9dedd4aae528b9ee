/*
 * Keeps the host's callbacks and the host thread's id in process-wide atomics. SetHostLink has to
 * run before requests and commands take effect: until then a request returns empty and a command
 * is dropped. OnHostThread compares the caller with the thread that last called MarkHostThread.
 */
#include "host/Host_link.h"

#include <atomic>

#include "platform/Thread_id.h"

namespace host {
namespace {

std::atomic<uint32_t> g_plugin_id{0};
std::atomic<HostProcessFn> g_host_process{nullptr};
std::atomic<HostGetDataFn> g_host_get_data{nullptr};
std::atomic<uint32_t> g_host_thread{0};

}  // namespace

void SetHostLink(uint32_t plugin_id, HostProcessFn host_process, HostGetDataFn host_get_data) {
  g_plugin_id = plugin_id;
  g_host_process = host_process;
  g_host_get_data = host_get_data;
}

void MarkHostThread() {
  g_host_thread = platform::CurrentThreadId();
}

bool OnHostThread() {
  const uint32_t host_thread = g_host_thread;
  // Zero means no thread is marked yet, and the answer is then false on every thread.
  return host_thread != 0 && platform::CurrentThreadId() == host_thread;
}

std::vector<uint8_t> RequestHostData(int32_t data_id, const std::vector<uint8_t>& request) {
  // One copy serves both calls, so the size and the data come from the same function even if the
  // link is set anew between them.
  const HostGetDataFn get_data = g_host_get_data;
  if (!get_data) return {};
  const uint8_t* in = request.empty() ? nullptr : request.data();
  const auto in_size = static_cast<int32_t>(request.size());
  const int32_t size = get_data(g_plugin_id, data_id, nullptr, 0, in, in_size);
  if (size <= 0) return {};
  std::vector<uint8_t> reply(static_cast<size_t>(size));
  const int32_t written = get_data(g_plugin_id, data_id, reply.data(), size, in, in_size);
  // A host that answers less the second time gets its reply cut to what it wrote.
  if (written >= 0 && written < size) reply.resize(static_cast<size_t>(written));
  return reply;
}

void SendHostCommand(int32_t command_id, const std::vector<uint8_t>& buffer) {
  const HostProcessFn process = g_host_process;
  if (!process) return;
  process(g_plugin_id, command_id, buffer.empty() ? nullptr : buffer.data(), static_cast<int32_t>(buffer.size()));
}

}  // namespace host
