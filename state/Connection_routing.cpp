// Routing actions into the mailboxes and parking get_actions: for each connection, under the registry's lock, an
// action gets its sequence number and is either written through the socket that takes it or kept in the mailbox.
#include <atomic>
#include <optional>

#include "common/Collapsed_warnings.h"
#include "common/Json_writer.h"
#include "common/Metrics.h"
#include "common/Text_utils.h"
#include "state/Action_outlet.h"
#include "state/Connections_slots.h"
#include "state/Registry_log.h"

namespace state {

using namespace conns;

namespace {

constexpr char16_t kWarningKey[] = u"HTTPMessagesManipulationWarning";

void KeepLocked(const ConnRef& conn, uint64_t seq, const SharedAction& queued) {
  const size_t limit = Conns().rules.queue_limit;
  const size_t byte_limit = Conns().rules.queue_bytes;
  common::metrics::Add(common::metrics::Counter::kActionsQueued);
  if (!conn->mailbox.Keep(seq, queued, limit, byte_limit)) return;
  LogRegistryWarning(7000, kWarningKey,
                     common::FormatText(u"Очередь действий HTTP-соединения превысила %s действий или %s байт, "
                                        u"самые старые действия удаляются",
                                        {common::IntToText(static_cast<int64_t>(limit)),
                                         common::IntToText(static_cast<int64_t>(byte_limit))}));
}

// Called with the lock held when the queued actions of all connections together hold more than their budget: the
// mailboxes that charge the most lose their oldest half until the total is back to three quarters of the budget,
// so that one flood costs one cut, not one per action. A text shared by several mailboxes is freed when the last of
// them lets it go, which is why the cut goes on through the next largest.
void CutLargestQueuesLocked(size_t budget) {
  const size_t target = budget / 4 * 3;
  size_t cut_connections = 0;
  while (QueuedActionBytes() > target) {
    ConnectionSlot* largest = nullptr;
    for (const auto& [sequence, conn] : Conns().list)
      if (!conn->removed && (!largest || conn->mailbox.KeptBytes() > largest->mailbox.KeptBytes()))
        largest = conn.get();
    if (!largest || largest->mailbox.KeptBytes() == 0) break;
    largest->mailbox.DropOldestHalf();
    ++cut_connections;
  }
  if (cut_connections == 0) return;
  common::metrics::Add(common::metrics::Counter::kQueueBudgetCuts, cut_connections);
  common::NotifyCollapsedWarning(
      common::WarningKind::kBudget,
      common::FormatText(
          u"Очереди действий всех соединений превысили %s байт: у самых длинных очередей удалены "
          u"старые действия (сокращений: %s)",
          {common::IntToText(static_cast<int64_t>(budget)), common::IntToText(static_cast<int64_t>(cut_connections))}));
}

// One action on its way to its recipients; the transport's writes are opened at the first push.
class Routing {
 public:
  // The kept text is made once and shared by every mailbox that keeps it.
  Routing(const std::u16string& name, const std::u16string& value)
      : name_(name), value_(value), queued_(MakeSharedAction(common::BuildQueuedAction(name, value))) {}

  // Called with the registry's lock held.
  void Route(const ConnRef& conn) {
    if (!Live(conn)) return;
    const uint64_t seq = conn->mailbox.NextSeq();
    LogicalConnection& record = conn->record;
    if (record.socket == 0 || !record.auto_actions_get) {
      KeepLocked(conn, seq, queued_);
      return;
    }
    if (conn->resumable) {
      // Pushed with its number and kept until acknowledged, so that a socket lost with it on the way loses
      // nothing: the client resumes from the highest number it handled.
      KeepLocked(conn, seq, queued_);
      if (Batch() && batch_->WriteText(record.socket, record.transport,
                                       Mailbox::WithSeq(common::BuildPushedAction(name_, value_), seq)))
        common::metrics::Add(common::metrics::Counter::kActionsPushed);
      return;
    }
    if (record.transport != kTransportHttp) {
      if (Batch() && batch_->WriteAction(record.socket, record.transport)) {
        common::metrics::Add(common::metrics::Counter::kActionsPushed);
      } else {
        KeepLocked(conn, seq, queued_);
      }
      return;
    }
    // A parked get_actions is answered by this one action. The HTTP connection gives the socket back too: it was
    // only lent for that request, and a connection that kept it would never be swept when idle.
    const ParkedPoll poll = conn->poll;
    const uint32_t socket = record.socket;
    UnparkLocked(Conns(), conn);
    if (poll.with_seq) {
      // Kept until acknowledged, whether or not this answer arrives.
      KeepLocked(conn, seq, queued_);
      if (Batch())
        batch_->WriteText(socket, kTransportHttp,
                          poll.reply_prefix + u"[" + Mailbox::WithSeq(*queued_, seq) + u"]" + poll.reply_suffix);
      return;
    }
    bool written = false;
    if (Batch()) {
      written = poll.with_id ? batch_->WriteText(socket, kTransportHttp,
                                                 poll.reply_prefix + u"[" + *queued_ + u"]" + poll.reply_suffix)
                             : batch_->WriteAction(socket, kTransportHttp);
    }
    // A parked socket that went away meanwhile: the action waits for the client's next get_actions instead.
    if (written) common::metrics::Add(common::metrics::Counter::kActionsPushed);
    if (!written) KeepLocked(conn, seq, queued_);
  }

  // The batch ends (and the transport wakes its loops) when the routing goes, after the lock is released.
  std::unique_ptr<ActionWriteBatch> batch_;

 private:
  ActionWriteBatch* Batch() {
    if (!batch_ && !writer_opened_) {
      writer_opened_ = true;
      if (const ActionWriter writer = CurrentActionWriter()) batch_ = writer(name_, value_);
    }
    return batch_.get();
  }

  const std::u16string& name_;
  const std::u16string& value_;
  const SharedAction queued_;
  bool writer_opened_ = false;
};

// Called with the lock held: a get_actions parked earlier that a new one supersedes is answered at once with an
// empty array (its own reply, with its id), so its client is not left waiting for a time limit; the batch is let go
// after the lock.
void AnswerSupersededLocked(const ConnRef& conn, std::unique_ptr<ActionWriteBatch>& batch) {
  const uint32_t socket = conn->record.socket;
  if (socket == 0 || !conn->record.auto_actions_get) return;
  const ParkedPoll& poll = conn->poll;
  if (!batch) {
    const ActionWriter writer = CurrentActionWriter();
    if (!writer) return;
    batch = writer(u"", u"null");
    if (!batch) return;
  }
  batch->WriteText(socket, kTransportHttp, poll.reply_prefix + u"[]" + poll.reply_suffix);
}

// Called with the lock held: binds conn to socket until the next action or the time limit.
void ParkLocked(const ConnRef& conn, const ActionsRequest& request, std::unique_ptr<ActionWriteBatch>& batch) {
  ConnsData& registry = Conns();
  AnswerSupersededLocked(conn, batch);
  if (conn->poll.deadline_ms != 0) registry.timed_polls.erase(conn->sequence);
  SetSocketLocked(registry, conn, request.socket);
  conn->record.auto_actions_get = true;
  ParkedPoll poll;
  poll.with_seq = request.has_since;
  poll.with_id = request.has_since || request.wait_seconds >= 0;
  // The reply's frame is kept for every request: an action answers a poll with id in it, and a superseded poll
  // is answered with an empty array in it.
  poll.reply_prefix = request.reply_prefix;
  poll.reply_suffix = request.reply_suffix;
  if (request.wait_seconds >= 0) {
    const int64_t seconds = request.wait_seconds < kMaxPollWaitSeconds ? request.wait_seconds : kMaxPollWaitSeconds;
    poll.deadline_ms = NowMs() + seconds * 1000;
    if (poll.deadline_ms == 0) poll.deadline_ms = 1;
    registry.timed_polls.emplace(conn->sequence, conn);
  }
  registry.any_timed_polls = !registry.timed_polls.empty();
  conn->poll = std::move(poll);
}

}  // namespace

size_t HttpQueueBytesLimit() {
  return Run(u"read queue budget", [](ConnsData& registry) { return registry.rules.queue_bytes; });
}

size_t HttpQueuesTotalBytesLimit() {
  return Run(u"read queue budget", [](ConnsData& registry) { return registry.rules.queues_total_bytes; });
}

void RouteAction(const LogicalConnectionsRef& connections, const std::u16string& name, const std::u16string& value) {
  Guard(u"route action to connections", [&] {
    // Declared before the lock: the transport's writes are let go (and its loops woken) after the lock is.
    Routing routing(name, value);
    Locked lock;
    for (const ConnRef& conn : connections) routing.Route(conn);
    const size_t budget = Conns().rules.queues_total_bytes;
    if (QueuedActionBytes() > budget) CutLargestQueuesLocked(budget);
  });
}

namespace {

// Called with the lock held: TakeActionsOrPark for a request with resume.
ActionsAnswer ResumeLocked(const ConnRef& conn, const ActionsRequest& request) {
  ActionsAnswer answer;
  if (conn->record.transport == kTransportHttp || !request.has_since) {
    answer.kind = ActionsAnswer::kBadResume;
    return answer;
  }
  Mailbox& mailbox = conn->mailbox;
  if (!mailbox.Acknowledge(request.since)) {
    answer.kind = ActionsAnswer::kBadSince;
    return answer;
  }
  LogicalConnection& record = conn->record;
  // Already taking pushes on this socket: everything after since has been written here, so this only
  // acknowledges.
  if (conn->resumable && record.auto_actions_get && record.socket == request.socket) {
    answer.actions = u"[]";
    return answer;
  }
  // The socket that held it before (a page before its reload, a link that died unnoticed) gets nothing more; it
  // is left open and ends by its own rules, and its closing no longer concerns this connection.
  conn->resumable = true;
  conn->poll_wait_ms = 0;
  SetSocketLocked(Conns(), conn, request.socket);
  answer.actions = mailbox.KeptAfter(request.since);
  record.auto_actions_get = answer.actions.empty();
  if (answer.actions.empty()) answer.actions = u"[]";
  return answer;
}

}  // namespace

ActionsAnswer TakeActionsOrPark(const ConnRef& conn, const ActionsRequest& request) {
  std::unique_ptr<ActionWriteBatch> batch;  // the answer of a superseded poll, let go after the lock
  return Run(u"take actions or park get_actions", [&](ConnsData&) {
    ActionsAnswer answer;
    if (!Live(conn)) return answer;
    if (request.resume) return ResumeLocked(conn, request);
    // A raw TCP connection's actions are pushed through its own socket; a request from another one must not take
    // them or move the binding.
    if (conn->record.transport != kTransportHttp && conn->record.socket != request.socket) {
      answer.actions = u"[]";
      return answer;
    }
    // A long-polling client is known by its latest request; one gone silent is deleted sooner (the silent pollers).
    if (conn->record.transport == kTransportHttp) {
      const int64_t wait = request.wait_seconds < kMaxPollWaitSeconds ? request.wait_seconds : kMaxPollWaitSeconds;
      conn->poll_wait_ms = wait > 0 ? wait * 1000 : 0;
    }
    Mailbox& mailbox = conn->mailbox;
    if (request.has_since) {
      if (!mailbox.Acknowledge(request.since)) {
        answer.kind = ActionsAnswer::kBadSince;
        return answer;
      }
      answer.actions = mailbox.KeptAfter(request.since);
    } else {
      answer.actions = mailbox.TakePage();
    }
    if (!answer.actions.empty()) return answer;
    if (conn->record.transport == kTransportHttp) {
      ParkLocked(conn, request, batch);
    } else {
      conn->record.auto_actions_get = true;  // its own socket takes every action as it comes
    }
    answer.kind = ActionsAnswer::kParked;
    return answer;
  });
}

std::u16string TakeHttpActionsOrPark(const ConnRef& conn, uint32_t socket) {
  ActionsRequest request;
  request.socket = socket;
  const ActionsAnswer answer = TakeActionsOrPark(conn, request);
  return answer.kind == ActionsAnswer::kNow ? answer.actions : std::u16string();
}

std::u16string TakeHttpActions(const std::u16string& conn_id) {
  return Run(u"take actions", [&](ConnsData& registry) -> std::u16string {
    const auto found = registry.by_id.find(conn_id);
    if (found == registry.by_id.end() || !Live(found->second)) return {};
    return found->second->mailbox.TakePage();
  });
}

int64_t AnswerExpiredPolls() {
  ConnsData& registry = Conns();
  if (!registry.any_timed_polls.load()) return -1;
  // A failure answers "no time limit" (-1), as when no poll is parked.
  const auto answer = [&]() -> std::optional<int64_t> {
    std::unique_ptr<ActionWriteBatch> batch;  // let go after the lock
    Locked lock;
    if (registry.timed_polls.empty()) return -1;
    const int64_t now = NowMs();
    int64_t next = -1;
    std::vector<ConnRef> expired;
    for (const auto& [sequence, conn] : registry.timed_polls) {
      if (conn->poll.deadline_ms <= now) {
        expired.push_back(conn);
      } else if (next < 0 || conn->poll.deadline_ms - now < next) {
        next = conn->poll.deadline_ms - now;
      }
    }
    for (const ConnRef& conn : expired) {
      const ParkedPoll poll = conn->poll;
      const uint32_t socket = conn->record.socket;
      UnparkLocked(registry, conn);
      if (!batch) {
        const ActionWriter writer = CurrentActionWriter();
        if (!writer) continue;
        batch = writer(u"", u"null");
      }
      if (batch) batch->WriteText(socket, kTransportHttp, poll.reply_prefix + u"[]" + poll.reply_suffix);
    }
    return next;
  };
  return Guard(u"answer expired get_actions", answer).value_or(-1);
}

void AnswerParkedPollsOfSocket(uint32_t socket) {
  if (socket == 0) return;
  std::unique_ptr<ActionWriteBatch> batch;  // let go after the lock
  Run(u"answer get_actions of a socket that closes", [&](ConnsData& registry) {
    const auto bucket = registry.by_socket.find(socket);
    if (bucket == registry.by_socket.end()) return;
    std::vector<ConnRef> parked;
    for (const auto& [sequence, conn] : bucket->second)
      if (conn->record.transport == kTransportHttp && conn->record.auto_actions_get) parked.push_back(conn);
    for (const ConnRef& conn : parked) {
      AnswerSupersededLocked(conn, batch);
      UnparkLocked(registry, conn);
    }
  });
}

}  // namespace state
