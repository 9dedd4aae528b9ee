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

// Appends to one outbox under its lock; false when the client passed its bound (its loop is woken to close it).
bool AppendToOutbox(Outbox& out, std::string_view framed) {
  std::lock_guard lock(out.lock);
  if (out.over_limit.load(std::memory_order_relaxed)) return false;
  // The whole message or nothing: messages on one socket never interleave and keep their order.
  if (out.pending.size() + out.in_flight + framed.size() > kMaxUnsentBytes) {
    out.over_limit.store(true, std::memory_order_release);
    out.pending.clear();
    out.has_pending.store(false, std::memory_order_relaxed);
    // Woken from any thread, the loop itself included: with its output dropped the client is not watched for
    // writing, and only a wake-up makes the next pass close it at once.
    WakeSocketServer(*out.server);
    return false;
  }
  // Copied in even when nothing waits: the buffer keeps its size from message to message, where a message moved in
  // would free it each time (and the allocator give the memory back and take it again).
  out.pending += framed;
  out.has_pending.store(true, std::memory_order_release);
  return true;
}

// The caller holds g_outboxes_mutex (shared at least). *server gets the client's loop, which has something to do
// (output, or a client past its bound to close); it stays null when the socket is not a served client.
bool AppendFramedLocked(platform::SocketHandle socket, std::string_view framed, SocketServer** server) {
  const auto found = g_outboxes.find(socket);
  if (found == g_outboxes.end()) return false;
  Outbox& out = *found->second;
  *server = out.server;
  return AppendToOutbox(out, framed);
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
  return out.sent < out.sending.size() || out.has_pending.load(std::memory_order_acquire);
}

OutboxStatus CheckOutbox(const ClientState& client, bool writable) {
  if (!client.outbox) return {};
  Outbox& out = *client.outbox;
  if (writable) out.blocked = false;
  const bool in_flight = out.sent < out.sending.size();
  return {out.over_limit.load(std::memory_order_acquire),
          !out.blocked && (in_flight || out.has_pending.load(std::memory_order_acquire))};
}

// The lock is held only to take the pending bytes and to publish how much is still unwritten, never across a
// system call.
FlushResult Flush(ClientState& client) {
  Outbox& out = *client.outbox;
  for (;;) {
    if (out.sent == out.sending.size()) {
      // Cleared only when it holds something: clearing writes the buffer's first byte, and a buffer that sat idle
      // since the client's last message has usually left the cache, so the store would cost a miss per client
      // in every pass that looks at it.
      if (!out.sending.empty()) out.sending.clear();
      out.sent = 0;
      // Nothing appended since the last take (the usual case right after a write): the lock is not needed.
      if (!out.has_pending.load(std::memory_order_acquire)) {
        out.in_flight.store(0, std::memory_order_release);
        return FlushResult::kDone;
      }
      std::lock_guard lock(out.lock);
      out.sending.swap(out.pending);
      out.has_pending.store(false, std::memory_order_relaxed);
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
  return client.outbox && client.outbox->over_limit.load(std::memory_order_acquire);
}

void AppendInterim(const ClientState& client, std::string_view bytes) {
  if (!client.outbox) return;
  std::lock_guard lock(client.outbox->lock);
  client.outbox->pending += bytes;
  client.outbox->has_pending.store(true, std::memory_order_release);
}

void WakeBatch::Add(SocketServer* server) {
  if (!server) return;
  if (server->loop_thread.load() == std::this_thread::get_id()) {
    server->appended_by_loop = true;
  } else if (std::find(servers_.begin(), servers_.end(), server) == servers_.end()) {
    servers_.push_back(server);
  }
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

bool AppendReply(const ClientState& client, std::string_view framed) {
  return client.outbox && AppendToOutbox(*client.outbox, framed);
}

bool SendFramedToSocket(platform::SocketHandle socket, std::string_view framed) {
  OutboxWriter writer;
  return writer.Append(socket, framed);
}

}  // namespace net
