// The loop: accepting, reading, writing and closing; the protocol comes in through the server's serve and
// release functions.
#include "net/Event_loop.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "common/Collapsed_warnings.h"
#include "common/Logging.h"
#include "common/Metrics.h"
#include "common/Product.h"
#include "common/Shared_operations.h"
#include "common/Text_utils.h"
#include "common/Translation.h"
#include "net/Browser_requests.h"
#include "net/Outbox.h"
#include "platform/Clock.h"
#include "platform/Socket_watch.h"
#include "platform/Text.h"

namespace net {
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

// Tags of the watched sockets: a client's is its state's address (the list never moves its elements), which is
// never 0 or 1.
constexpr uint64_t kWakeTag = 0;
constexpr uint64_t kListeningTag = 1;

uint64_t TagOf(const ClientState& client) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&client));
}

// A client's writing is watched only while output waits for it (a socket that has room reports at every wait),
// decided at the end of its turn, when its state is at hand.
void WatchWritingWhileOutputWaits(platform::SocketWatch& watch, ClientState& client) {
  const bool waiting = OutputWaiting(client);
  if (waiting != client.write_watched && watch.WatchWriting(client.socket, TagOf(client), waiting))
    client.write_watched = waiting;
}

std::u16string WaitFailureText(uint32_t error = platform::LastSocketError()) {
  return common::FormatText(u"Невозможно запустить проверку входящих соединений. Ошибка: \"%s\"",
                            {common::SystemErrorText(error)});
}

void Log(std::u16string_view pattern, const std::u16string& reason) {
  common::NotifyConnectionsWarning(common::FormatText(pattern, {reason}));
}

std::list<ClientState>::iterator CloseClient(SocketServer& server, std::list<ClientState>::iterator it);

// The one place where a client's record is made: in the loop's list, where it stays put until CloseClient, and in
// the directory through which other threads reach it.
void AddClient(SocketServer& server, platform::SocketHandle socket, const std::string& peer_ip) {
  ClientState& added = server.clients.emplace_back();
  added.self = std::prev(server.clients.end());
  added.socket = socket;
  added.peer_address = platform::AsciiToUtf16(peer_ip);
  added.address = added.peer_address;
  added.accepted_ms = added.last_read_ms = platform::MonotonicMilliseconds();
  RegisterClient(added, server);
  CountAddressSocket(server, added.peer_address, +1);
  if (server.watch && !server.watch->Add(added.socket, TagOf(added))) {
    Log(u"Невозможно принять входящее подключение. Ошибка: \"%s\"", SocketErrorText());
    CloseClient(server, std::prev(server.clients.end()));
  }
}

// The one place where a client ends, whatever closes it (the loop, a limit, a newcomer, the library's unload): the
// protocol releases what it bound to the socket, the record leaves the directory, the socket is closed and the
// record freed with everything it holds. The protocol is told first and the directory left before the close, so no
// thread can address the handle once the system may hand it out again.
std::list<ClientState>::iterator CloseClient(SocketServer& server, std::list<ClientState>::iterator it) {
  if (server.release) {
    try {
      server.release(server, *it);
    } catch (...) {
      // An exception must not end the loop's thread: the registry logs its own failures, and the socket is
      // closed regardless.
    }
  }
  UnregisterClient(*it);
  if (server.watch) server.watch->Remove(it->socket);
  CountAddressSocket(server, it->peer_address, -1);
  if (!platform::CloseSocket(it->socket)) Log(u"Проблемы при закрытии соединения. Ошибка: \"%s\"", SocketErrorText());
  return server.clients.erase(it);
}

// A client closed to make room gets the protocol's last word first: a single small reply that an empty socket
// buffer takes at once, so it is written here rather than left to a pass that the client no longer has.
void SayFarewell(SocketServer& server, ClientState& client) {
  if (!server.farewell) return;
  try {
    server.farewell(server, client);
    if (client.outbox && CheckOutbox(client, true).output_ready) Flush(client);
  } catch (...) {
    // The client is closed regardless; a reply that could not be written is what a cut would have been.
  }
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
    const std::u16string peer = platform::AsciiToUtf16(peer_ip);
    if (!AdmitAddress(server, peer)) {
      platform::CloseSocket(socket);
      continue;
    }
    // A full table makes room by closing the client idle the longest that nobody waits on, or else one of the
    // address that holds the most, so that a few dozen addresses cannot keep every other one out.
    if (server.clients.size() >= kMaxClientsPerListener) {
      if (const auto idlest = IdlestClient(server)) {
        CloseClient(server, *idlest);
      } else if (const auto share = ClientOfTheLargestAddress(server, peer)) {
        common::NotifyCollapsedWarning(
            common::WarningKind::kClientRefused,
            common::FormatText(u"Порт %s заполнен: закрыт клиент %s, адрес которого держит больше всего подключений",
                               {common::IntToText(server.port), (*share)->peer_address}));
        common::metrics::CountSocketClose(common::metrics::SocketClose::kMadeRoom);
        SayFarewell(server, **share);
        CloseClient(server, *share);
      }
    }
    if (server.clients.size() >= kMaxClientsPerListener) {
      ++server.refused_clients;
      common::metrics::CountSocketClose(common::metrics::SocketClose::kListenerFull);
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

// Past the budget of unsent output in all, the client with the most unsent output of its own is closed: the one
// that costs the most and reads the least. Each listener cuts among its own clients; one that holds none of the
// excess leaves it to the other.
void CutLargestUnsent(SocketServer& server) {
  const size_t budget = server.rules->unsent_total_bytes;
  while (UnsentBytesInAll() > budget) {
    auto largest = server.clients.end();
    size_t most = 0;
    for (auto it = server.clients.begin(); it != server.clients.end(); ++it) {
      const size_t held = it->outbox ? it->outbox->owned_unsent.load(std::memory_order_relaxed) : 0;
      if (held > most) {
        most = held;
        largest = it;
      }
    }
    if (largest == server.clients.end()) return;
    common::NotifyCollapsedWarning(
        common::WarningKind::kBudget,
        common::FormatText(u"Неотправленные данные всех клиентов превысили %s байт: клиент %s с наибольшим объёмом "
                           u"(%s байт) закрыт",
                           {common::IntToText(static_cast<int64_t>(budget)), largest->address,
                            common::IntToText(static_cast<int64_t>(most))}));
    common::metrics::CountSocketClose(common::metrics::SocketClose::kUnsentBudget);
    CloseClient(server, largest);
  }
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
  common::metrics::CountSocketClose(common::metrics::SocketClose::kOutputBound);
  it = CloseClient(server, it);
}

// Reads what the client has and hands it to the protocol; false when the client ends.
bool ReadClient(SocketServer& server, ClientState& client) {
  const ReadResult read = ReadAvailable(client.socket);
  bool keep = true;
  if (read.count == 0 || read.count == -1) {
    keep = false;
  } else if (read.count > 0) {
    const bool was_in_progress = client.request_started_ms != 0;
    const uint64_t completed_before = client.requests_completed;
    keep = server.serve != nullptr && server.serve(server, client, read.bytes);
    NoteRead(client, platform::MonotonicMilliseconds(), was_in_progress, completed_before);
    // A request refused after good ones in the same read: the replies already due go out before the close, as
    // far as the socket takes them now.
    if (!keep && OutputWaiting(client) && !OverLimit(client)) Flush(client);
  }
  // A socket that just gave bytes has no error to report; the pending error is asked only when the read ended
  // the client, which spares one system call per request.
  if (!keep) {
    const std::u16string pending = SocketErrorText(client.socket);
    if (pending != u"0")
      common::NotifyCollapsedWarning(
          common::WarningKind::kClientReset,
          common::FormatText(u"Ошибка клиента во время чтения запроса. Ошибка: \"%s\"", {pending}));
  }
  return keep;
}

}  // namespace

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

void WakeForOutput(SocketServer& server) {
  server.output_elsewhere.store(true, std::memory_order_release);
  WakeSocketServer(server);
}

void RequestStop(SocketServer& server) {
  server.stop_requested = true;
  WakeSocketServer(server);
}

void CloseAllClients(SocketServer& server) {
  // The same end as any other close, the protocol's release included.
  for (auto it = server.clients.begin(); it != server.clients.end();) it = CloseClient(server, it);
  server.addresses = {};
  platform::CloseSocket(server.wake_read);
  platform::CloseSocket(server.wake_write);
  server.wake_read = server.wake_write = platform::kInvalidSocket;
}

// One client's turn in a pass: what the wait reported on it is served (read, then output written), and the
// client is closed when it must be. Answers the client after it in the list.
std::list<ClientState>::iterator TakeTurn(SocketServer& server, platform::SocketWatch& watch,
                                          std::list<ClientState>::iterator it) {
  const WaitReport report = std::exchange(it->reported, WaitReport{});
  bool keep = true;
  if (report.failed && !report.readable) {
    keep = false;
  } else if (report.readable) {
    keep = ReadClient(server, *it);
  }
  if (keep) {
    const OutboxStatus status = CheckOutbox(*it, report.writable);
    if (status.over_limit) {
      CloseOverLimit(server, it);
      return it;
    }
    if (status.output_ready) keep = Flush(*it) != FlushResult::kFailed;
    // A refusal or a close frame was the last thing to say: the socket goes once it is written.
    if (keep && it->close_after_output && !OutputWaiting(*it)) keep = LingerBeforeClose(*it);
    if (keep) WatchWritingWhileOutputWaits(watch, *it);
  }
  return keep ? std::next(it) : CloseClient(server, it);
}

void RunSocketServer(SocketServer& server) {
  platform::SocketWatch watch;
  if (!watch.Valid()) throw std::runtime_error(platform::Utf16ToUtf8(WaitFailureText()));
  server.loop_thread = std::this_thread::get_id();
  // The watch is the loop's for this run: the clients kept from an earlier run are watched again, and nothing
  // outside the run reaches the watch after it ends, whether it ends by a stop or by a failure.
  struct WatchedWhileRunning {
    SocketServer& server;
    ~WatchedWhileRunning() {
      server.watch = nullptr;
      server.loop_thread = std::thread::id{};
    }
  } running{server};
  server.watch = &watch;
  if (!watch.Add(server.wake_read, kWakeTag)) throw std::runtime_error(platform::Utf16ToUtf8(WaitFailureText()));
  for (auto it = server.clients.begin(); it != server.clients.end();) {
    it->write_watched = false;
    it = watch.Add(it->socket, TagOf(*it)) ? std::next(it) : CloseClient(server, it);
  }
  bool listening_watched = false;
  // The first pass comes at once: clients kept from an earlier run may have output waiting, not yet watched.
  bool visit_all_now = true;
  std::vector<platform::SocketWatch::Ready> ready;
  std::vector<ClientState*> reported;
  while (!server.stop_requested.load()) {
    // A paused listening socket leaves the watch, or a pending connection would end every wait at once.
    const bool accepting = platform::MonotonicMilliseconds() >= server.accept_paused_until_ms;
    if (accepting != listening_watched) {
      if (accepting) {
        listening_watched = watch.Add(server.listening, kListeningTag);
      } else {
        watch.Remove(server.listening);
        listening_watched = false;
      }
    }
    int timeout = accepting ? kPollTimeoutMs : static_cast<int>(kAcceptPauseMs);
    if (server.timers) {
      const int64_t due = server.timers(server);
      if (due >= 0 && due < timeout) timeout = static_cast<int>(due);
    }
    // Output this loop appended for a client whose turn was over wakes nobody: the next pass comes at once, and
    // gives every client its turn.
    bool visit_all = visit_all_now || server.appended_by_loop;
    if (visit_all) timeout = 0;
    visit_all_now = server.appended_by_loop = false;
    if (watch.Wait(timeout, &ready) < 0) {
      const uint32_t error = platform::LastSocketError();
      if (platform::WouldBlock(error)) continue;  // interrupted by a signal
      throw std::runtime_error(platform::Utf16ToUtf8(WaitFailureText(error)));
    }
    if (server.stop_requested.load()) break;
    // What the wait reported goes onto the clients before any of them is served: no client has been closed
    // since the wait, so every tag still names a live client. Each reported client is noted once, however many
    // entries name it.
    bool woken = false;
    platform::SocketWatch::Ready listening;
    reported.clear();
    for (const auto& entry : ready) {
      if (entry.tag == kWakeTag) {
        woken = entry.readable;
      } else if (entry.tag == kListeningTag) {
        listening = entry;
      } else {
        ClientState& client = *reinterpret_cast<ClientState*>(static_cast<uintptr_t>(entry.tag));
        WaitReport& report = client.reported;
        if (!report.readable && !report.writable && !report.failed) reported.push_back(&client);
        report.readable |= entry.readable;
        report.writable |= entry.writable;
        report.failed |= entry.failed;
      }
    }
    if (woken) DrainWakeSocket(server);
    const int64_t pass_ms = platform::MonotonicMilliseconds();
    if (server.output_elsewhere.load(std::memory_order_acquire) &&
        server.output_elsewhere.exchange(false, std::memory_order_acq_rel))
      visit_all = true;
    if (pass_ms >= server.next_full_pass_ms) visit_all = true;
    if (visit_all) {
      server.next_full_pass_ms = pass_ms + server.full_pass_interval_ms;
      // Every client has its turn, reported or not: output appended by other threads is written here.
      for (auto it = server.clients.begin(); it != server.clients.end();) it = TakeTurn(server, watch, it);
    } else {
      // A turn closes no client but its own, so the others noted stay live.
      for (ClientState* client : reported) TakeTurn(server, watch, client->self);
    }
    if (UnsentBytesInAll() > server.rules->unsent_total_bytes) CutLargestUnsent(server);
    // Accepting comes after the clients' turn, as it may close one of them; the clients accepted now have their
    // first turn in the next pass.
    if (listening.readable) {
      AcceptClients(server);
    } else if (listening.failed) {
      Log(u"Ошибка сервера во время прослушки входящих соединений. Ошибка: \"%s\"", SocketErrorText(server.listening));
    }
    if (pass_ms >= server.next_limits_check_ms) {
      server.next_limits_check_ms = pass_ms + kLimitsCheckIntervalMs;
      for (const auto expired : ExpiredClients(server, pass_ms)) CloseClient(server, expired);
    }
    common::FlushCollapsedWarnings();
  }
}

ReadResult ReadAvailable(platform::SocketHandle socket) {
  // No size query first: one receive into a buffer of a fixed size takes what a request usually is, and a
  // buffer that came back full is followed by further receives (up to kReadChunkBytes) until the socket has no
  // more. Every system call saved here is one less per request, and under Wine each is a round trip. The
  // receive buffer is the thread's own and lives as long as the thread: allocating and freeing 64 KiB for every
  // read made the allocator merge its free lists each time. A plain array, because a thread-local object with a
  // destructor keeps the library loaded until its thread ends, and on Windows the thread that ends last then
  // unloads it inside its own exit, where the unload deadlocks (see docs/ARCHITECTURE.md, "Threads").
  thread_local char scratch[kReceiveStepBytes];
  ReadResult result;
  while (result.bytes.size() < kReadChunkBytes) {
    const long received = platform::ReceiveSome(socket, scratch, sizeof scratch);
    if (received > 0) {
      result.bytes.append(scratch, static_cast<size_t>(received));
      if (static_cast<size_t>(received) < sizeof scratch) break;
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
    common::NotifyCollapsedWarning(
        common::WarningKind::kClientReset,
        common::FormatText(u"Ошибка чтения из сокета клиента. Ошибка: \"%s\"", {common::SystemErrorText(error)}));
    result.count = -1;
    return result;
  }
  result.count = static_cast<int64_t>(result.bytes.size());
  return result;
}

std::u16string SocketErrorText(platform::SocketHandle socket) {
  const uint32_t code = platform::PendingSocketError(socket);
  return code == 0 ? std::u16string(u"0") : common::SystemErrorText(code);
}

std::u16string SocketErrorText() {
  const uint32_t code = platform::LastSocketError();
  return code == 0 ? std::u16string(u"0") : common::SystemErrorText(code);
}

}  // namespace net
