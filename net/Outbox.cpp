// The outgoing buffers and the directory from socket to client record through which other threads reach them.
#include "net/Outbox.h"

#include <algorithm>
#include <thread>
#include <unordered_map>

#include "common/Collapsed_warnings.h"
#include "common/Logging.h"
#include "common/Product.h"
#include "common/Shared_operations.h"
#include "common/Text_utils.h"
#include "net/Connection_limits.h"
#include "net/Event_loop.h"

namespace net {
namespace {

// The served clients of every listener by socket: the one look-up through which another thread reaches a client.
// Guards the map and the records' lifetime (a loop frees a record only after taking it out under the exclusive
// lock); each outbox has its own lock for its contents.
std::shared_mutex g_clients_mutex;
// A record is found by its outbox, the part of it that other threads may touch: the writer then goes straight to
// the outbox, with no detour through the rest of the record (which a fan-out to a thousand would pull into the
// cache one by one).
std::unordered_map<platform::SocketHandle, Outbox*> g_clients;

std::atomic<size_t> g_unsent_in_all{0};

void CountOwned(Outbox& out, size_t bytes) {
  out.owned_unsent.fetch_add(bytes, std::memory_order_relaxed);
  g_unsent_in_all.fetch_add(bytes, std::memory_order_relaxed);
}

void UncountOwned(Outbox& out, size_t bytes) {
  out.owned_unsent.fetch_sub(bytes, std::memory_order_relaxed);
  g_unsent_in_all.fetch_sub(bytes, std::memory_order_relaxed);
}

// The bytes the loop is writing, from out.sent on.
const std::string& Sending(const Outbox& out) {
  return out.sending_shared ? *out.sending_shared : out.sending;
}

// Under the outbox's lock: a shared message waiting becomes bytes, so that what is appended next follows it.
void UnshareLocked(Outbox& out) {
  if (!out.pending_shared) return;
  out.pending.assign(*out.pending_shared);
  out.pending_shared.reset();
  CountOwned(out, out.pending.size());
}

// Appends to one outbox under its lock; false when the client passed its bound (its loop is woken to close it).
// With shared, the message is that shared one (framed is its text), kept by reference if nothing else waits.
bool AppendToOutbox(Outbox& out, std::string_view framed, const std::shared_ptr<const std::string>* shared = nullptr) {
  std::lock_guard lock(out.lock);
  if (out.over_limit.load(std::memory_order_relaxed)) return false;
  const size_t waiting = out.pending_shared ? out.pending_shared->size() : out.pending.size();
  // The whole message or nothing: messages on one socket never interleave and keep their order.
  if (waiting + out.in_flight + framed.size() > kMaxUnsentBytes) {
    out.over_limit.store(true, std::memory_order_release);
    if (!out.pending_shared) UncountOwned(out, out.pending.size());
    out.pending.clear();
    out.pending_shared.reset();
    out.has_pending.store(false, std::memory_order_relaxed);
    // Woken from any thread, the loop itself included: with its output dropped the client is not watched for
    // writing, and only a pass that gives it a turn closes it at once.
    WakeForOutput(*out.server);
    return false;
  }
  if (shared && !out.pending_shared && out.pending.empty()) {
    out.pending_shared = *shared;
  } else {
    UnshareLocked(out);
    // Copied in even when nothing waits: the buffer keeps its size from message to message, where a message
    // moved in would free it each time (and the allocator give the memory back and take it again).
    out.pending += framed;
    CountOwned(out, framed.size());
  }
  out.has_pending.store(true, std::memory_order_release);
  return true;
}

}  // namespace

Outbox::~Outbox() {
  g_unsent_in_all.fetch_sub(owned_unsent.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

size_t UnsentBytesInAll() {
  return g_unsent_in_all.load(std::memory_order_relaxed);
}

void RegisterClient(ClientState& client, SocketServer& server) {
  client.outbox = std::make_shared<Outbox>();
  client.outbox->server = &server;
  std::unique_lock lock(g_clients_mutex);
  g_clients[client.socket] = client.outbox.get();
}

void UnregisterClient(const ClientState& client) {
  std::unique_lock lock(g_clients_mutex);
  const auto found = g_clients.find(client.socket);
  if (found != g_clients.end() && found->second == client.outbox.get()) g_clients.erase(found);
}

void MarkWebSocket(const ClientState& client) {
  if (client.outbox) client.outbox->websocket.store(true, std::memory_order_release);
}

void SetReplyCorsLines(const ClientState& client, std::string_view lines) {
  if (!client.outbox) return;
  Outbox& out = *client.outbox;
  if (lines.empty() && !out.has_reply_cors_lines.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(out.lock);
  if (out.reply_cors_lines != lines) out.reply_cors_lines.assign(lines.begin(), lines.end());
  out.has_reply_cors_lines.store(!lines.empty(), std::memory_order_release);
}

bool OutputWaiting(const ClientState& client) {
  if (!client.outbox) return false;
  Outbox& out = *client.outbox;
  return out.sent < Sending(out).size() || out.has_pending.load(std::memory_order_acquire);
}

OutboxStatus CheckOutbox(const ClientState& client, bool writable) {
  if (!client.outbox) return {};
  Outbox& out = *client.outbox;
  if (writable) out.blocked = false;
  const bool in_flight = out.sent < Sending(out).size();
  return {out.over_limit.load(std::memory_order_acquire),
          !out.blocked && (in_flight || out.has_pending.load(std::memory_order_acquire))};
}

// The lock is held only to take the pending bytes and to publish how much is still unwritten, never across a
// system call.
FlushResult Flush(ClientState& client) {
  Outbox& out = *client.outbox;
  for (;;) {
    if (out.sent == Sending(out).size()) {
      // Cleared only when it holds something: clearing writes the buffer's first byte, and a buffer that sat idle
      // since the client's last message has usually left the cache, so the store would cost a miss per client
      // in every pass that looks at it.
      if (out.sending_shared) {
        out.sending_shared.reset();
      } else if (!out.sending.empty()) {
        out.sending.clear();
      }
      out.sent = 0;
      // Nothing appended since the last take (the usual case right after a write): the lock is not needed.
      if (!out.has_pending.load(std::memory_order_acquire)) {
        out.in_flight.store(0, std::memory_order_release);
        return FlushResult::kDone;
      }
      std::lock_guard lock(out.lock);
      if (out.pending_shared) {
        out.sending_shared = std::move(out.pending_shared);
      } else {
        out.sending.swap(out.pending);
      }
      out.has_pending.store(false, std::memory_order_relaxed);
      out.in_flight = Sending(out).size();
      if (Sending(out).empty()) return FlushResult::kDone;
    }
    const std::string& bytes = Sending(out);
    const long sent = platform::SendSome(client.socket, bytes.data() + out.sent, bytes.size() - out.sent);
    if (sent > 0) {
      out.sent += static_cast<size_t>(sent);
      if (!out.sending_shared) UncountOwned(out, static_cast<size_t>(sent));
      continue;
    }
    const uint32_t error = platform::LastSocketError();
    if (sent < 0 && platform::WouldBlock(error)) {
      out.blocked = true;
      std::lock_guard lock(out.lock);
      out.in_flight = Sending(out).size() - out.sent;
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
  Outbox& out = *client.outbox;
  std::lock_guard lock(out.lock);
  UnshareLocked(out);
  out.pending += bytes;
  CountOwned(out, bytes.size());
  out.has_pending.store(true, std::memory_order_release);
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
  for (SocketServer* server : servers_) WakeForOutput(*server);
}

OutboxWriter::OutboxWriter() : lock_(g_clients_mutex) {}

Outbox* OutboxWriter::Find(platform::SocketHandle socket) const {
  const auto found = g_clients.find(socket);
  return found == g_clients.end() ? nullptr : found->second;
}

// The client's loop has something to do (output, or a client past its bound to close) and is woken when the
// writer goes.
bool OutboxWriter::AppendTo(Outbox& out, std::string_view framed, const std::shared_ptr<const std::string>* shared) {
  const bool written = AppendToOutbox(out, framed, shared);
  wakes_.Add(out.server);
  return written;
}

bool OutboxWriter::AppendShared(Outbox& out, const std::shared_ptr<const std::string>& framed) {
  return AppendTo(out, *framed, &framed);
}

bool OutboxWriter::Append(platform::SocketHandle socket, std::string_view framed) {
  Outbox* out = Find(socket);
  return out && Append(*out, framed);
}

bool OutboxWriter::AppendShared(platform::SocketHandle socket, const std::shared_ptr<const std::string>& framed) {
  Outbox* out = Find(socket);
  return out && AppendShared(*out, framed);
}

std::string OutboxWriter::ReplyCorsLines(Outbox& out) const {
  if (!out.has_reply_cors_lines.load(std::memory_order_acquire)) return {};
  std::lock_guard lock(out.lock);
  return out.reply_cors_lines;
}

bool AppendReply(const ClientState& client, std::string_view framed) {
  return client.outbox && AppendToOutbox(*client.outbox, framed);
}

size_t ClientsOfListener(uint16_t port) {
  std::shared_lock lock(g_clients_mutex);
  size_t count = 0;
  for (const auto& [socket, out] : g_clients)
    if (out->server && out->server->port == port) ++count;
  return count;
}

uint16_t ListenerPortOf(platform::SocketHandle socket) {
  std::shared_lock lock(g_clients_mutex);
  const auto found = g_clients.find(socket);
  return found == g_clients.end() || !found->second->server ? 0 : found->second->server->port;
}

bool SendFramedToSocket(platform::SocketHandle socket, std::string_view framed) {
  OutboxWriter writer;
  return writer.Append(socket, framed);
}

}  // namespace net
