// The socket server loop shared by both listeners, and the outgoing buffers through which every thread writes to
// client sockets without ever waiting for a client.
#include "net/Socket_utils.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "common/Global.h"
#include "common/L18n.h"
#include "common/Notif.h"
#include "common/Text_utils.h"
#include "core/Plug_init.h"
#include "platform/Clock.h"
#include "platform/Main_thread.h"
#include "platform/Text.h"
#include "rpc/Json_main.h"
#include "rpc/Json_writer.h"
#include "state/Http_messages_queue.h"

namespace net {

// The unsent output of one client: appended by any thread, drained by the client's listener loop. Appending
// never waits for a write: the loop takes the pending bytes out under the lock and writes them without it.
struct Outbox {
  // Guards pending, in_flight and over_limit; each client has its own, so a thread appending to one client
  // never waits for another.
  std::mutex lock;
  std::string pending;     // framed messages not yet taken by the loop
  size_t in_flight = 0;    // what the loop took and has not written yet, as of its last write
  bool over_limit = false;
  SocketServer* server = nullptr;
  // The loop's own, read and written by the loop thread only.
  std::string sending;     // the bytes taken from pending, written from sent on
  size_t sent = 0;
  bool blocked = false;    // the socket took nothing at the last try: wait until it reports writable
};

namespace {

// Largest single read; what a socket has beyond it is read in the next pass.
constexpr size_t kReadChunkBytes = 256 * 1024;
// One receive call's share of it: large enough for any ordinary request in one call.
constexpr size_t kReceiveStepBytes = 64 * 1024;
// Accepted per pass at most, so one burst of connections does not starve the clients already served.
constexpr int kAcceptsPerPass = 64;
// After a failed accept (for example no descriptors left) the listening socket is not watched for this long,
// so a lasting failure neither spins the loop nor floods the log.
constexpr int64_t kAcceptPauseMs = 200;

// Guards the map only; each outbox has its own lock.
std::shared_mutex g_outboxes_mutex;
std::unordered_map<platform::SocketHandle, std::shared_ptr<Outbox>> g_outboxes;

std::u16string DispatchToRpc(const ClientState& client, std::string_view body, bool http) {
  rpc::RequestingClient requesting;
  requesting.socket = static_cast<uint32_t>(client.socket);
  requesting.address = client.address;
  requesting.form_urlencoded = client.form_urlencoded;
  return rpc::HandleRequestText(body, requesting, http);
}

void ReleaseInRegistry(platform::SocketHandle socket, bool raw_tcp) {
  state::ReleaseSocketConnections(static_cast<uint32_t>(socket), raw_tcp);
}

std::mutex g_handler_mutex;
RequestHandler g_request_handler = DispatchToRpc;
SocketReleaseHandler g_release_handler = ReleaseInRegistry;

void Log(std::u16string_view pattern, const std::u16string& reason) {
  common::NotifyConnectionsWarning(common::FormatText(pattern, {reason}));
}

std::u16string ToText(std::string_view ascii) {
  return platform::AsciiToUtf16(ascii);
}

// ----------------------------------------------------------------------------------------------------------
// Outgoing buffers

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

// What the loop needs to know of a client's output, under one taking of its lock: whether it passed its bound,
// and whether output waits that the socket may take now.
struct OutboxStatus {
  bool over_limit = false;
  bool output_ready = false;
};
OutboxStatus CheckOutbox(const ClientState& client, bool writable) {
  if (!client.outbox) return {};
  Outbox& out = *client.outbox;
  if (writable) out.blocked = false;
  const bool in_flight = out.sent < out.sending.size();
  std::lock_guard lock(out.lock);
  return {out.over_limit, !out.blocked && (in_flight || !out.pending.empty())};
}

enum class FlushResult { kDone, kWaiting, kFailed };

// Writes what the socket takes now. Called only by the client's loop; the lock is held only to take the pending
// bytes and to publish how much is still unwritten, never across a system call.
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
    Log(u"Ошибка записи в сокет клиента. Ошибка: \"%s\"", common::SystemErrorText(error));
    return FlushResult::kFailed;
  }
}

bool OverLimit(const ClientState& client) {
  if (!client.outbox) return false;
  std::lock_guard lock(client.outbox->lock);
  return client.outbox->over_limit;
}

// ----------------------------------------------------------------------------------------------------------
// Clients

void AddClient(SocketServer& server, platform::SocketHandle socket, const std::string& peer_ip) {
  ClientState client;
  client.socket = socket;
  client.peer_address = ToText(peer_ip);
  client.address = client.peer_address;
  client.outbox = RegisterOutbox(socket, server);
  server.clients.push_back(std::move(client));
}

// The one place where a client ends: its logical connections are released, its buffer forgotten, its socket
// closed and its state freed. The registry is told first, so no thread can address the handle once the system
// may hand it out again.
std::list<ClientState>::iterator CloseClient(SocketServer& server, std::list<ClientState>::iterator it) {
  SocketReleaseHandler release;
  {
    std::lock_guard lock(g_handler_mutex);
    release = g_release_handler;
  }
  if (release) {
    try {
      release(it->socket, server.raw_tcp);
    } catch (...) {
      // The registry logs its own failures; the socket is closed regardless.
    }
  }
  UnregisterOutbox(it->socket);
  if (!platform::CloseSocket(it->socket)) Log(u"Проблемы при закрытии соединения. Ошибка: \"%s\"", SocketErrorText());
  return server.clients.erase(it);
}

void AcceptClients(SocketServer& server) {
  for (int i = 0; i < kAcceptsPerPass; ++i) {
    std::string peer_ip;
    uint32_t error = 0;
    const platform::SocketHandle socket = platform::AcceptClient(server.listening, &peer_ip, &error);
    if (socket == platform::kInvalidSocket) {
      if (platform::WouldBlock(error)) return;
      if (!server.accept_failure_logged) {
        Log(u"Невозможно принять входящее подключение. Ошибка: \"%s\"", common::SystemErrorText(error));
        server.accept_failure_logged = true;
      }
      server.accept_paused_until_ms = platform::MonotonicMilliseconds() + kAcceptPauseMs;
      return;
    }
    server.accept_failure_logged = false;
    if (peer_ip.empty()) {
      Log(u"Невозможно определить адрес входящего подключения, соединение закрыто. Ошибка: \"%s\"",
          SocketErrorText(socket));
      platform::CloseSocket(socket);
      continue;
    }
    if (server.clients.size() >= kMaxClientsPerListener) {
      ++server.refused_clients;
      if (!server.limit_reached) {
        server.limit_reached = true;
        common::NotifyConnectionsWarning(common::FormatText(
            u"Достигнуто наибольшее число клиентов порта %s (%s): новые подключения закрываются",
            {common::IntToText(server.port), common::IntToText(static_cast<int64_t>(kMaxClientsPerListener))}));
      }
      platform::CloseSocket(socket);
      continue;
    }
    if (server.limit_reached) {
      common::NotifyConnectionsWarning(common::FormatText(
          u"Порт %s снова принимает подключения; отклонено подключений: %s",
          {common::IntToText(server.port), common::IntToText(static_cast<int64_t>(server.refused_clients))}));
      server.limit_reached = false;
    }
    platform::SetNonBlocking(socket, true);
    platform::SetNoDelay(socket);
    AddClient(server, socket, peer_ip);
  }
}

RequestHandler CurrentRequestHandler() {
  std::lock_guard lock(g_handler_mutex);
  return g_request_handler;
}

// Feeds what was read to the framing reader and the body, request after request (a client may send its next
// request before the reply to the previous one). False when the client must be closed.
bool HandleReceived(SocketServer& server, ClientState& client, const std::string& data) {
  const char* bytes = data.data();
  int64_t left = static_cast<int64_t>(data.size());
  while (left > 0) {
    if (!client.header_complete) {
      const int64_t used = std::clamp<int64_t>(server.framing_reader(client, bytes, left), 0, left);
      bytes += used;
      left -= used;
      if (client.refused) return false;
      if (!client.header_complete) {
        if (used == 0) return false;  // a reader that takes nothing would never finish
        continue;
      }
      client.buffer.clear();
      // A zero, missing, negative or oversized length: closed without a reply.
      if (client.expected <= 0 || client.expected > kMaxBodyBytes) return false;
      // The client waits for a go-ahead before it sends its body.
      if (client.continue_requested) {
        client.continue_requested = false;
        std::lock_guard lock(client.outbox->lock);
        client.outbox->pending += "HTTP/1.1 100 Continue\r\n\r\n";
      }
      continue;
    }
    int64_t used = 0;
    std::string body;
    const bool complete = AccumulateBody(client, bytes, left, &used, &body);
    bytes += used;
    left -= used;
    if (!complete) continue;
    if (BodyTextLength(body) <= kShortBodyLength) return false;
    const RequestHandler handler = CurrentRequestHandler();
    if (!handler) return false;
    std::u16string reply;
    try {
      reply = handler(client, body, !server.raw_tcp);
    } catch (const std::exception& e) {
      Log(u"Ошибка обработки запроса клиента. Ошибка: \"%s\"", platform::Utf8ToUtf16(e.what()));
      return false;
    } catch (...) {
      Log(u"Ошибка обработки запроса клиента. Ошибка: \"%s\"", u"?");
      return false;
    }
    if (!reply.empty()) SendToSocket(client.socket, reply, server.raw_tcp ? Framing::kLengthPrefix : Framing::kHttp);
    // A client past its output bound is closed by the loop, with its warning; its further requests are not run.
    if (OverLimit(client)) return true;
  }
  return true;
}

void DrainWakeSocket(SocketServer& server) {
  // Drained before the flag is cleared: a wake-up that comes in between leaves a byte and costs one extra pass,
  // and output appended before the clear is written later in this same pass.
  char sink[256];
  while (platform::ReceiveSome(server.wake_read, sink, sizeof sink) > 0) {
  }
  server.wake_pending = false;
}

void CloseOverLimit(SocketServer& server, std::list<ClientState>::iterator& it) {
  common::NotifyConnectionsWarning(
      common::FormatText(u"Клиент %s не забирает данные: не отправлено более %s байт, соединение закрыто",
                         {it->peer_address, common::IntToText(static_cast<int64_t>(kMaxUnsentBytes))}));
  it = CloseClient(server, it);
}

}  // namespace

// ------------------------------------------------------------------------------------------------------------
// Listening

platform::SocketHandle OpenListeningSocket(uint16_t port) {
  platform::InitSockets();
  uint32_t error = 0;
  platform::ListenStep step = platform::ListenStep::kNone;
  const platform::SocketHandle socket = platform::ListenTcp(port, false, &error, &step);
  if (socket != platform::kInvalidSocket) {
    platform::SetNonBlocking(socket, true);
    return socket;
  }
  const char16_t* key = step == platform::ListenStep::kCreate ? u"ConnectionCreateError"
                        : step == platform::ListenStep::kBind ? u"PortBindError"
                                                              : u"ListenStartError";
  const std::u16string reason = error == 0 ? std::u16string(u"0") : common::SystemErrorText(error);
  throw std::runtime_error(platform::Utf16ToUtf8(common::FormatText(common::Translate(key), {reason})));
}

bool PrepareSocketServer(SocketServer& server) {
  if (server.wake_read != platform::kInvalidSocket) return true;
  return platform::CreateWakePair(&server.wake_read, &server.wake_write);
}

void WakeSocketServer(SocketServer& server) {
  if (server.wake_write == platform::kInvalidSocket) return;
  if (server.wake_pending.exchange(true)) return;
  const char byte = 1;
  platform::SendSome(server.wake_write, &byte, 1);
}

void CloseAllClients(SocketServer& server) {
  for (auto& client : server.clients) {
    UnregisterOutbox(client.socket);
    platform::CloseSocket(client.socket);
  }
  server.clients.clear();
  platform::CloseSocket(server.wake_read);
  platform::CloseSocket(server.wake_write);
  server.wake_read = server.wake_write = platform::kInvalidSocket;
}

// ------------------------------------------------------------------------------------------------------------
// The loop

void RunSocketServer(SocketServer& server) {
  server.loop_thread = std::this_thread::get_id();
  std::vector<platform::PollEntry> entries;
  std::vector<std::list<ClientState>::iterator> watched;
  while (core::StopFlag.load() == 0) {
    // The wake-up socket first, then the listening socket (unless accepting is paused), then every client; a
    // client is watched for writing only while output waits for it.
    entries.clear();
    watched.clear();
    entries.push_back({server.wake_read, false, false, false, false});
    const bool accepting = platform::MonotonicMilliseconds() >= server.accept_paused_until_ms;
    if (accepting) entries.push_back({server.listening, false, false, false, false});
    const size_t first_client = entries.size();
    for (auto it = server.clients.begin(); it != server.clients.end(); ++it) {
      entries.push_back({it->socket, OutputWaiting(*it), false, false, false});
      watched.push_back(it);
    }
    const int ready = platform::PollSockets(entries, accepting ? kPollTimeoutMs : static_cast<int>(kAcceptPauseMs));
    if (ready < 0) {
      const uint32_t error = platform::LastSocketError();
      if (platform::WouldBlock(error)) continue;  // interrupted by a signal
      throw std::runtime_error(platform::Utf16ToUtf8(common::FormatText(
          u"Невозможно запустить проверку входящих соединений. Ошибка: \"%s\"", {common::SystemErrorText(error)})));
    }
    if (core::StopFlag.load() != 0) break;
    if (entries[0].readable) DrainWakeSocket(server);
    if (accepting) {
      const platform::PollEntry& listening = entries[1];
      if (listening.readable) {
        AcceptClients(server);
      } else if (listening.failed) {
        Log(u"Ошибка сервера во время прослушки входящих соединений. Ошибка: \"%s\"",
            SocketErrorText(server.listening));
      }
    }
    // Clients accepted in this pass are not in the entries and wait for the next pass.
    for (size_t i = 0; i < watched.size(); ++i) {
      auto it = watched[i];
      const platform::PollEntry& entry = entries[first_client + i];
      bool keep = true;
      if (entry.failed && !entry.readable) {
        keep = false;
      } else if (entry.readable) {
        const ReadResult read = ReadAvailable(it->socket);
        if (read.count == 0 || read.count == -1) {
          keep = false;
        } else if (read.count > 0) {
          keep = HandleReceived(server, *it, read.bytes);
        }
        // A socket that just gave bytes has no error to report; the pending error is asked only when the read
        // ended the client, which spares one system call per request.
        if (!keep) {
          const std::u16string pending = SocketErrorText(it->socket);
          if (pending != u"0") Log(u"Ошибка клиента во время чтения запроса. Ошибка: \"%s\"", pending);
        }
      }
      if (keep) {
        const OutboxStatus status = CheckOutbox(*it, entry.writable);
        if (status.over_limit) {
          CloseOverLimit(server, it);
          continue;
        }
        if (status.output_ready) keep = Flush(*it) != FlushResult::kFailed;
      }
      if (!keep) CloseClient(server, it);
    }
    // Output appended during the pass for a client whose turn was over (by another thread, which woke the loop,
    // or by this loop for another client) makes the next pass's wait return at once: that client is watched for
    // writing and its socket can take it.
  }
  server.loop_thread = std::thread::id{};
}

// ------------------------------------------------------------------------------------------------------------
// Listener threads

namespace {

void ListenerBody(ListenerThread* listener) {
  SocketServer& server = listener->server;
  try {
    RunSocketServer(server);
  } catch (const std::exception& e) {
    // Polling failed: the listener cannot serve any more, so it says so and gives its port back.
    common::Notify(platform::Utf8ToUtf16(e.what()), false, common::kCategoryConnections, common::kLevelError);
  } catch (...) {
    common::Notify(u"Невозможно запустить проверку входящих соединений", false, common::kCategoryConnections,
                   common::kLevelError);
  }
  platform::CloseSocket(server.listening);
  server.listening = platform::kInvalidSocket;
  listener->finished = true;
}

}  // namespace

ListenerThread::~ListenerThread() {
  // Stopping joins the thread; one still running here (the host unloaded without stopping) cannot be joined
  // safely any more and is left to the process.
  if (thread.joinable()) {
    if (!finished) {
      thread.detach();
      return;
    }
    thread.join();
  }
  CloseAllClients(server);
}

bool StartListener(ListenerThread& listener, const char16_t* start_error_key) {
  if (!listener.finished) return true;
  if (listener.thread.joinable()) listener.thread.join();
  try {
    if (!PrepareSocketServer(listener.server)) {
      throw std::runtime_error(
          platform::Utf16ToUtf8(common::FormatText(common::Translate(u"ConnectionCreateError"), {SocketErrorText()})));
    }
    listener.server.listening = OpenListeningSocket(listener.server.port);
    listener.finished = false;
    try {
      listener.thread = std::thread(ListenerBody, &listener);
    } catch (...) {
      listener.finished = true;
      platform::CloseSocket(listener.server.listening);
      listener.server.listening = platform::kInvalidSocket;
      throw std::runtime_error(platform::Utf16ToUtf8(common::Translate(u"ThreadMemoryError")));
    }
    return true;
  } catch (const std::exception& e) {
    common::Notify(common::Translate(start_error_key) + u". " + platform::Utf8ToUtf16(e.what()), false,
                   common::kCategoryConnections, common::kLevelError);
    return false;
  }
}

void WaitListenerStopped(ListenerThread& listener) {
  if (!listener.thread.joinable()) return;
  WakeSocketServer(listener.server);
  platform::WaitPumping([&listener] { return listener.finished.load(); });
  listener.thread.join();
}

// ------------------------------------------------------------------------------------------------------------
// Reading

ReadResult ReadAvailable(platform::SocketHandle socket) {
  // No size query first: one receive into a buffer of a fixed size takes what a request usually is, and a
  // buffer that came back full is followed by further receives (up to kReadChunkBytes) until the socket has no
  // more. Every system call saved here is one less per request, and under Wine each is a round trip. The
  // receive buffer is the thread's own and lives as long as the thread: allocating and freeing 64 KiB for every
  // read made the allocator merge its free lists each time.
  thread_local std::vector<char> scratch(kReceiveStepBytes);
  ReadResult result;
  while (result.bytes.size() < kReadChunkBytes) {
    const long received = platform::ReceiveSome(socket, scratch.data(), scratch.size());
    if (received > 0) {
      result.bytes.append(scratch.data(), static_cast<size_t>(received));
      if (static_cast<size_t>(received) < scratch.size()) break;
      continue;
    }
    if (!result.bytes.empty()) break;  // the bytes read count; a close or failure shows again at the next read
    if (received == 0) {
      result.count = 0;
      return result;
    }
    const uint32_t error = platform::LastSocketError();
    if (platform::WouldBlock(error)) {
      result.count = -2;
      return result;
    }
    Log(u"Ошибка чтения из сокета клиента. Ошибка: \"%s\"", common::SystemErrorText(error));
    result.count = -1;
    return result;
  }
  result.count = static_cast<int64_t>(result.bytes.size());
  return result;
}

size_t BodyTextLength(std::string_view bytes) {
  bool valid = false;
  const size_t length = platform::Utf16LengthOfUtf8(bytes, &valid);
  return valid ? length : bytes.size();  // one character per byte in a single-byte code page
}

bool AccumulateBody(ClientState& client, const char* bytes, int64_t count, int64_t* consumed, std::string* body) {
  const int64_t remaining = static_cast<int64_t>(client.expected) - static_cast<int64_t>(client.buffer.size());
  const int64_t take = std::clamp<int64_t>(std::min(count, remaining), 0, count);
  client.buffer.append(bytes, static_cast<size_t>(take));
  if (consumed) *consumed = take;
  if (static_cast<int64_t>(client.buffer.size()) < client.expected) return false;
  if (body) *body = std::move(client.buffer);
  client.buffer.clear();
  client.expected = 0;
  client.header_complete = false;
  return true;
}

// ------------------------------------------------------------------------------------------------------------
// Writing

std::string FrameMessage(const std::u16string& text, Framing framing) {
  const std::string payload = platform::Utf16ToUtf8(text);
  std::string framed;
  if (framing == Framing::kHttp) {
    framed = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(payload.size()) +
             "\r\nContent-Type: application/json\r\n\r\n";
  } else {
    const uint32_t length = static_cast<uint32_t>(payload.size());
    const char prefix[4] = {static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
                            static_cast<char>((length >> 16) & 0xFF), static_cast<char>((length >> 24) & 0xFF)};
    framed.assign(prefix, 4);
  }
  framed += payload;
  return framed;
}

bool SendToSocket(platform::SocketHandle socket, const std::u16string& text, Framing framing) {
  return SendFramedToSocket(socket, FrameMessage(text, framing));
}

namespace {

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

bool AppendFramed(platform::SocketHandle socket, std::string_view framed, SocketServer** server) {
  std::shared_lock lock(g_outboxes_mutex);
  return AppendFramedLocked(socket, framed, server);
}

// Loops to wake once a batch of appends is done; a loop appending to its own clients sees them in this pass.
class PendingWakes {
 public:
  void Add(SocketServer* server) {
    if (server && server->loop_thread.load() != std::this_thread::get_id() &&
        std::find(servers_.begin(), servers_.end(), server) == servers_.end())
      servers_.push_back(server);
  }
  ~PendingWakes() {
    for (SocketServer* server : servers_) WakeSocketServer(*server);
  }

 private:
  std::vector<SocketServer*> servers_;
};

}  // namespace

bool SendFramedToSocket(platform::SocketHandle socket, std::string_view framed) {
  PendingWakes wakes;
  SocketServer* server = nullptr;
  const bool written = AppendFramed(socket, framed, &server);
  wakes.Add(server);
  return written;
}

std::u16string SocketErrorText(platform::SocketHandle socket) {
  const uint32_t code = platform::PendingSocketError(socket);
  return code == 0 ? std::u16string(u"0") : common::SystemErrorText(code);
}

std::u16string SocketErrorText() {
  const uint32_t code = platform::LastSocketError();
  return code == 0 ? std::u16string(u"0") : common::SystemErrorText(code);
}

void SetRequestHandler(RequestHandler handler) {
  std::lock_guard lock(g_handler_mutex);
  g_request_handler = handler ? std::move(handler) : RequestHandler(DispatchToRpc);
}

void SetSocketReleaseHandler(SocketReleaseHandler handler) {
  std::lock_guard lock(g_handler_mutex);
  g_release_handler = handler ? std::move(handler) : SocketReleaseHandler(ReleaseInRegistry);
}

// ------------------------------------------------------------------------------------------------------------
// Actions

namespace {

// One action as it goes to its recipients: the queued text for connections that poll, and the pushed message,
// framed once per framing when first needed, for those whose socket takes it.
class EncodedAction {
 public:
  EncodedAction(const std::u16string& name, std::u16string value)
      : name_(name), value_(std::move(value)), queued_(rpc::BuildQueuedAction(name_, value_)) {}

  const std::u16string& Queued() const { return queued_; }

  const std::string& Framed(Framing framing) {
    std::string& framed = framing == Framing::kHttp ? http_ : length_prefixed_;
    if (framed.empty()) framed = FrameMessage(rpc::BuildPushedAction(name_, value_), framing);
    return framed;
  }

 private:
  const std::u16string& name_;
  const std::u16string value_;
  const std::u16string queued_;
  std::string http_;
  std::string length_prefixed_;
};

// Routed under one taking of the registry's lock, then written under one hold of the outbox map; the two are never
// held together. One step under the registry's lock decides between push and queue for each connection, so a
// parked get_actions is answered once.
void Deliver(EncodedAction& action, const state::LogicalConnectionsRef& connections) {
  const std::vector<state::ActionRoute> routes = state::RouteConnectionsAction(connections, action.Queued());
  // Each loop is woken once, after the last append: woken earlier, it would compete with this thread for the
  // processor and be woken again and again as it catches up.
  PendingWakes wakes;
  std::vector<size_t> unwritten_http;
  {
    std::shared_lock lock(g_outboxes_mutex);
    for (size_t i = 0; i < routes.size(); ++i) {
      const state::ActionRoute& route = routes[i];
      if (!route.push) continue;
      const bool http = route.transport == state::kTransportHttp;
      SocketServer* server = nullptr;
      const bool written = AppendFramedLocked(static_cast<platform::SocketHandle>(route.socket),
                                              action.Framed(http ? Framing::kHttp : Framing::kLengthPrefix), &server);
      wakes.Add(server);
      if (!written && http) unwritten_http.push_back(i);
    }
  }
  // A parked socket that went away meanwhile: the action waits for the client's next get_actions instead.
  for (const size_t i : unwritten_http) state::QueueHttpAction(state::GetConnectionId(connections[i]), action.Queued());
}

}  // namespace

void SendAction(const std::u16string& name, const std::u16string& result, const state::ConnRef& conn,
                bool result_is_complete) {
  if (!state::ConnectionExists(conn)) return;
  EncodedAction action(name, result_is_complete ? result : u"{" + result + u"}");
  Deliver(action, {conn});
}

void SendActionToConnections(const std::u16string& name, const std::u16string& result,
                             const state::LogicalConnectionsRef& connections) {
  if (connections.empty()) return;
  // Encoded once for all: a message to a channel of a thousand clients is built once, not a thousand times.
  EncodedAction action(name, u"{" + result + u"}");
  Deliver(action, connections);
}

size_t UnsentBytes(platform::SocketHandle socket) {
  std::shared_ptr<Outbox> outbox;
  {
    std::shared_lock lock(g_outboxes_mutex);
    const auto found = g_outboxes.find(socket);
    if (found == g_outboxes.end()) return 0;
    outbox = found->second;
  }
  std::lock_guard lock(outbox->lock);
  return outbox->pending.size() + outbox->in_flight;
}

}  // namespace net
