/*
 * Answers the host interface from memory and records what was asked of it. Install clears earlier
 * state and links the two callbacks, so replies and the hook must be set after it. A data query
 * finds its reply by id and request bytes, while a command is recorded and then handed to the
 * hook. One mutex guards the replies, records and hook, because calls may arrive on different
 * threads. Home wraps this in a temporary host directory.
 */
#include "host/Fake_host.h"

#include <cstring>

#include "core/Plug_init.h"
#include "core/Plug_init_testing.h"
#include "host/Host_buffer.h"
#include "host/Host_ids.h"
#include "host/Host_link.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "platform/Thread_id.h"

namespace fake_host {
namespace {

struct Reply {
  std::vector<uint8_t> bytes;
  // Size returned to a call without an output buffer; only SetLyingReply lets it differ from the
  // size of bytes.
  int32_t announced;
};

std::mutex g_mutex;
std::map<int32_t, Reply> g_replies;
std::map<std::pair<int32_t, std::vector<uint8_t>>, Reply> g_request_replies;
std::vector<Call> g_commands;
std::vector<Call> g_data;
std::function<void(const Call&)> g_hook;

int32_t MURMUREL_CALL GetData(uint32_t, int32_t data_id, uint8_t* out, int32_t out_size, const uint8_t* in,
                              int32_t in_size) {
  std::lock_guard lock(g_mutex);
  std::vector<uint8_t> request(in, in + (in ? in_size : 0));
  const Reply* reply = nullptr;
  // A reply for these exact request bytes wins over the general one for the id.
  if (auto specific = g_request_replies.find({data_id, request}); specific != g_request_replies.end())
    reply = &specific->second;
  else if (auto it = g_replies.find(data_id); it != g_replies.end())
    reply = &it->second;
  // Size queries return before the recording below, so a two-step query leaves one record.
  if (!out) return reply ? reply->announced : 0;
  g_data.push_back(Call{data_id, std::move(request), in_size, platform::CurrentThreadId()});
  if (!reply) return 0;
  const auto n = std::min<size_t>(reply->bytes.size(), static_cast<size_t>(out_size));
  if (n) std::memcpy(out, reply->bytes.data(), n);
  return static_cast<int32_t>(n);
}

void MURMUREL_CALL Process(uint32_t, int32_t command_id, const uint8_t* buffer, int32_t size) {
  Call call{command_id, std::vector<uint8_t>(buffer, buffer + (buffer ? size : 0)), size, platform::CurrentThreadId()};
  // The hook is copied under the lock and called outside it, so it may use Commands or SetReply
  // without deadlocking. The command is recorded first and stays recorded if the hook throws.
  std::function<void(const Call&)> hook;
  {
    std::lock_guard lock(g_mutex);
    g_commands.push_back(call);
    hook = g_hook;
  }
  if (hook) hook(call);
}

}  // namespace

void Install() {
  Uninstall();
  host::SetHostLink(42, &Process, &GetData);
}

void Uninstall() {
  host::SetHostLink(0, nullptr, nullptr);
  std::lock_guard lock(g_mutex);
  g_replies.clear();
  g_request_replies.clear();
  g_commands.clear();
  g_data.clear();
  g_hook = nullptr;
}

void SetReply(int32_t data_id, std::vector<uint8_t> reply) {
  std::lock_guard lock(g_mutex);
  // Taken before the move empties the vector.
  const auto size = static_cast<int32_t>(reply.size());
  g_replies[data_id] = Reply{std::move(reply), size};
}

void SetReplyFor(int32_t data_id, std::vector<uint8_t> request, std::vector<uint8_t> reply) {
  std::lock_guard lock(g_mutex);
  const auto size = static_cast<int32_t>(reply.size());
  g_request_replies[{data_id, std::move(request)}] = Reply{std::move(reply), size};
}

void SetLyingReply(int32_t data_id, std::vector<uint8_t> reply, int32_t announced_size) {
  std::lock_guard lock(g_mutex);
  g_replies[data_id] = Reply{std::move(reply), announced_size};
}

std::vector<Call> Commands() {
  std::lock_guard lock(g_mutex);
  return g_commands;
}

std::vector<Call> DataRequests() {
  std::lock_guard lock(g_mutex);
  return g_data;
}

void OnCommand(std::function<void(const Call&)> hook) {
  std::lock_guard lock(g_mutex);
  g_hook = std::move(hook);
}

Home::Home() {
  root_ = std::filesystem::temp_directory_path() /
          ("murmurel-home-" + platform::Utf16ToAscii(platform::SecureRandomHex128()));
  std::filesystem::create_directories(root_);
  // Must precede SetReply, because installing clears all replies.
  Install();
  SetReply(host::kDataHostDirectory,
           host::BufferWriter().WriteString(platform::Utf8ToUtf16(root_.string()) + u"/").Take());
  core::testing::ResetDataFolder();
}

Home::~Home() {
  Uninstall();
  core::testing::ResetDataFolder();
  // With an error code, a failed removal does not throw out of the destructor, which would end the
  // process.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

}  // namespace fake_host
