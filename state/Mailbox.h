// A logical connection's mailbox: the actions kept for it, each with its sequence number, and the get_actions
// request parked waiting for the next one. It lives in the connection's slot and is guarded by the connection
// registry's lock; nothing here locks.
//
// Sequence numbers go 1, 2, 3, ... per connection and are never reused. An action is kept until a client takes
// it (get_actions without since) or acknowledges it (since); past the limit the oldest kept actions are dropped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace state {

inline constexpr size_t kDefaultHttpQueueLimit = 10000;
// The most UTF-16 units of actions one get_actions answer carries (at most 3 MiB of UTF-8, half the bound on one
// body's replies): what does not fit stays kept for the next poll, so a queue larger than a reply is read in pages
// and nothing of it is lost.
inline constexpr size_t kActionsPageUnits = 1u << 20;
// The longest a parked get_actions may be told to wait before it is answered with nothing: below the 60 s after
// which common reverse proxies give up on a request.
inline constexpr int64_t kMaxPollWaitSeconds = 50;

// A get_actions that found nothing due and waits for the next action.
struct ParkedPoll {
  // Answered as an ordinary reply with the request's id: reply_prefix + "[...]" + reply_suffix. Otherwise the
  // action goes out in its pushed form, without id. A poll that a newer one supersedes is answered
  // reply_prefix + "[]" + reply_suffix either way.
  bool with_id = false;
  bool with_seq = false;  // the actions in the answer carry their sequence numbers and stay kept
  std::u16string reply_prefix;
  std::u16string reply_suffix;
  int64_t deadline_ms = 0;  // monotonic; 0: no time limit
};

// An action's text, {"method":"...","result":...}: one immutable copy shared by every mailbox that keeps it.
using SharedAction = std::shared_ptr<const std::u16string>;

// Makes the shared text of an action; the bytes of every such text alive are counted in QueuedActionBytes.
SharedAction MakeSharedAction(std::u16string text);

// What one kept action costs a mailbox besides its text: the queue entry and its share of the queue's blocks.
inline constexpr size_t kKeptEntryBytes = 32;
// The bytes an action's text takes in memory (UTF-16).
inline size_t ActionTextBytes(const std::u16string& text) {
  return text.size() * sizeof(char16_t);
}
// The memory that queued actions hold in all: every shared text once, however many mailboxes keep it, and every
// mailbox entry. Callable from any thread.
size_t QueuedActionBytes();
// The actions kept in all mailboxes together (one per mailbox entry). Callable from any thread.
size_t QueuedActionCount();

class Mailbox {
 public:
  struct Entry {
    uint64_t seq;
    SharedAction action;
  };

  // The next sequence number, given out now.
  uint64_t NextSeq() { return ++last_seq_; }
  uint64_t LastSeq() const { return last_seq_; }

  Mailbox() = default;
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;
  ~Mailbox() { Clear(); }

  // Keeps an action under its number (numbers come in rising order). Past limit actions (at least 1) or past
  // byte_limit bytes (the newest action is kept whatever its size) the oldest are dropped; true when this call began
  // an overflow (one warning per overflow: the flag clears once the kept actions are all taken or acknowledged).
  bool Keep(uint64_t seq, SharedAction action, size_t limit, size_t byte_limit = SIZE_MAX);
  // Drops the oldest kept actions, at least one and about half of them, as the limits do (a later since learns how
  // many it missed); answers the bytes the mailbox no longer charges.
  size_t DropOldestHalf();

  // "[a,b]" of the oldest kept actions that fit in max_units (always the oldest one, however long), and forgets
  // them; the rest stays kept for the next call. The empty text when nothing is kept.
  std::u16string TakePage(size_t max_units = kActionsPageUnits);

  // Forgets every kept action numbered up to n. False (nothing changed) when n is above the last number given out.
  bool Acknowledge(uint64_t n);
  // What a get_actions with since n answers after Acknowledge(n): the drop marker when actions after n were
  // dropped unacknowledged, then every kept action with its number, as "[...]"; the empty text when none is due.
  // At most max_units of actions (always the first one), oldest first; the rest is answered by a later call with
  // the highest number answered here.
  std::u16string KeptAfter(uint64_t n, size_t max_units = kActionsPageUnits) const;

  size_t KeptCount() const { return kept_ ? kept_->size() : 0; }
  // What the kept actions cost this mailbox: their texts (shared ones counted in full) and their entries.
  size_t KeptBytes() const { return kept_bytes_; }
  // The index-th kept action's text (oldest first), or null.
  SharedAction KeptAt(size_t index) const { return kept_ && index < kept_->size() ? (*kept_)[index].action : nullptr; }
  // Forgets the kept actions (not the numbering).
  void Clear();

  // The drop marker's method name.
  static constexpr std::u16string_view kDroppedMethod = u"actions_dropped";
  // An action text with its number as a third member: {"method":...,"result":...,"seq":7}.
  static std::u16string WithSeq(std::u16string_view action, uint64_t seq);

 private:
  // Made at the first action kept: an empty std::deque already holds a block of memory, and most connections
  // (every raw TCP client) never keep one.
  std::unique_ptr<std::deque<Entry>> kept_;
  size_t kept_bytes_ = 0;
  uint64_t last_seq_ = 0;
  uint64_t dropped_through_ = 0;  // the highest number dropped by the limit before it was acknowledged
  bool overflow_reported_ = false;

  void PopOldest();
};

}  // namespace state
