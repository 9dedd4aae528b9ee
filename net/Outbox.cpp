// The outgoing buffers and the map from socket to outbox through which other threads reach them.
#include "net/Outbox.h"

#include <algorithm>
#include <thread>
#include <unordered_map>

#include "common/Collapsed_warnings.h"
#include "common/Logging.h"
#include "common/Product.h"
#include "common/Shared_operations.h"
#include "common/Text_utils.h"
#include "net/Event_loop.h"

namespace net {
namespace {

// Guards the map only; each outbox has its own lock.
std::shared_mutex g_outboxes_mutex;
std::unordered_map<platform::SocketHandle, std::shared_ptr<Outbox>> g_outboxes;

// Appends under the client's own lock; the caller holds g_outboxes_mutex (shared at least). *server gets the
// client's loop, which has something to do (output, or a client past its bound to close); it stays null when the
// socket is not a served client.
bool AppendFramedLocked(platform::SocketHandle socket, std::string_view framed, SocketServer** server) {
  const auto found = g_outboxes.find(socket);
  if (found == g_outboxes.end()) return false;
  Outbox& out = *found->second;
  std::lock_guard lock(out.lock);
  if (out.over_limit) return false;
  *server = out.server;
  // The whole message or nothing: messages on one socket never interleave and keep their order.
  if (out.pending.size() + out.in_flight + framed.size() > kMaxUnsentBytes) {
    out.over_limit = true;
    out.pending.clear();
    // Woken from any thread, the loop itself included: with its output dropped the client is not watched for
    // writing, and only a wake-up makes the next pass close it at once.
    WakeSocketServer(*out.server);
    return false;
  }
  out.pending += framed;
  return true;
}

}  // namespace

std::shared_ptr<Outbox> RegisterOutbox(platform::SocketHandle socket, SocketServer& server) {
  auto outbox = std::make_shared<Outbox>();
  outbox->server = &server;
  std::unique_lock lock(g_outboxes_mutex);
  g_outboxes[socket] = outbox;
  return outbox;
}

void UnregisterOutbox(platform::SocketHandle socket) {
  std::unique_lock lock(g_outboxes_mutex);
  g_outboxes.erase(socket);
}

bool OutputWaiting(const ClientState& client) {
  if (!client.outbox) return false;
  Outbox& out = *client.outbox;
  if (out.sent < out.sending.size()) return true;
  std::lock_guard lock(out.lock);
  return !out.pending.empty();
}

OutboxStatus CheckOutbox(const ClientState& client, bool writable) {
  if (!client.outbox) return {};
  Outbox& out = *client.outbox;
  if (writable) out.blocked = false;
  const bool in_flight = out.sent < out.sending.size();
  std::lock_guard lock(out.lock);
  return {out.over_limit, !out.blocked && (in_flight || !out.pending.empty())};
}

// The lock is held only to take the pending bytes and to publish how much is still unwritten, never across a
// system call.
FlushResult Flush(ClientState& client) {
  Outbox& out = *client.outbox;
  for (;;) {
    if (out.sent == out.sending.size()) {
      out.sending.clear();
      out.sent = 0;
      std::lock_guard lock(out.lock);
      out.sending.swap(out.pending);
      out.in_flight = out.sending.size();
      if (out.sending.empty()) return FlushResult::kDone;
    }
    const long sent = platform::SendSome(client.socket, out.sending.data() + out.sent, out.sending.size() - out.sent);
    if (sent > 0) {
      out.sent += static_cast<size_t>(sent);
      continue;
    }
    const uint32_t error = platform::LastSocketError();
    if (sent < 0 && platform::WouldBlock(error)) {
      out.blocked = true;
      std::lock_guard lock(out.lock);
      out.in_flight = out.sending.size() - out.sent;
      return FlushResult::kWaiting;
    }
    common::NotifyCollapsedWarning(
        common::WarningKind::kClientReset,
        common::FormatText(u"Ошибка записи в сокет клиента. Ошибка: \"%s\"", {common::SystemErrorText(error)}));
    return FlushResult::kFailed;
  }
}

bool OverLimit(const ClientState& client) {
  if (!client.outbox) return false;
  std::lock_guard lock(client.outbox->lock);
  return client.outbox->over_limit;
}

void AppendInterim(const ClientState& client, std::string_view bytes) {
  if (!client.outbox) return;
  std::lock_guard lock(client.outbox->lock);
  client.outbox->pending += bytes;
}

void WakeBatch::Add(SocketServer* server) {
  if (server && server->loop_thread.load() != std::this_thread::get_id() &&
      std::find(servers_.begin(), servers_.end(), server) == servers_.end())
    servers_.push_back(server);
}

WakeBatch::~WakeBatch() {
  for (SocketServer* server : servers_) WakeSocketServer(*server);
}

OutboxWriter::OutboxWriter() : lock_(g_outboxes_mutex) {}

bool OutboxWriter::Append(platform::SocketHandle socket, std::string_view framed) {
  SocketServer* server = nullptr;
  const bool written = AppendFramedLocked(socket, framed, &server);
  wakes_.Add(server);
  return written;
}

bool SendFramedToSocket(platform::SocketHandle socket, std::string_view framed) {
  OutboxWriter writer;
  return writer.Append(socket, framed);
}

}  // namespace net
