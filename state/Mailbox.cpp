/*
 * Keeps a connection's numbered actions in a queue bounded by count and bytes, and hands them out
 * in pages. Keep appends and drops from the front; a client then either takes a page, which
 * forgets it, or acknowledges a number and reads what follows, which stays kept. The highest
 * dropped number is remembered so that such a reader learns of the gap. Two process-wide counters
 * track the memory of all mailboxes, texts apart from entries, so every path that removes an entry
 * must lower the entry counter.
 */
#include "state/Mailbox.h"

#include <atomic>

#include "common/Metrics.h"
#include "common/Text_utils.h"

namespace state {
namespace {

// The bytes of the shared texts alive and of the mailbox entries: relaxed counters, read as a sum.
std::atomic<size_t> g_text_bytes{0};
std::atomic<size_t> g_entry_bytes{0};

size_t EntryBytes(const SharedAction& action) {
  return (action ? ActionTextBytes(*action) : 0) + kKeptEntryBytes;
}

}  // namespace

// The deleter subtracts the size captured here, so a text is counted once and leaves the total
// when its last holder lets go.
SharedAction MakeSharedAction(std::u16string text) {
  const size_t bytes = ActionTextBytes(text);
  auto* held = new std::u16string(std::move(text));
  SharedAction shared(held, [bytes](const std::u16string* gone) {
    g_text_bytes.fetch_sub(bytes, std::memory_order_relaxed);
    delete gone;
  });
  g_text_bytes.fetch_add(bytes, std::memory_order_relaxed);
  return shared;
}

size_t QueuedActionBytes() {
  return g_text_bytes.load(std::memory_order_relaxed) + g_entry_bytes.load(std::memory_order_relaxed);
}

// Exact because each entry adds and removes the same kKeptEntryBytes.
size_t QueuedActionCount() {
  return g_entry_bytes.load(std::memory_order_relaxed) / kKeptEntryBytes;
}

bool Mailbox::Keep(uint64_t seq, SharedAction action, size_t limit, size_t byte_limit) {
  if (limit < 1) limit = 1;
  if (!kept_) kept_ = std::make_unique<std::deque<Entry>>();
  std::deque<Entry>& kept = *kept_;
  // The mailbox is charged for text and entry, but the global counter below only for the entry:
  // the text was counted when it was made.
  kept_bytes_ += EntryBytes(action);
  g_entry_bytes.fetch_add(kKeptEntryBytes, std::memory_order_relaxed);
  kept.push_back({seq, std::move(action)});
  if (kept.size() <= limit && kept_bytes_ <= byte_limit) return false;
  // Stops at one entry, so the newest action survives even when it alone exceeds byte_limit. With
  // limit 3 and 1 to 3 kept, adding 4 drops 1 and returns true; adding 5 drops 2 and returns
  // false.
  while (kept.size() > 1 && (kept.size() > limit || kept_bytes_ > byte_limit)) {
    dropped_through_ = kept.front().seq;
    PopOldest();
    common::metrics::Add(common::metrics::Counter::kActionsDropped);
  }
  if (overflow_reported_) return false;
  overflow_reported_ = true;
  return true;
}

size_t Mailbox::DropOldestHalf() {
  if (!kept_ || kept_->empty()) return 0;
  const size_t before = kept_bytes_;
  // Rounds up: 5 kept drops 3, and 1 kept drops 1.
  size_t count = (kept_->size() + 1) / 2;
  common::metrics::Add(common::metrics::Counter::kActionsDropped, count);
  while (count-- > 0) {
    dropped_through_ = kept_->front().seq;
    PopOldest();
  }
  // Keeps the overflow flag: the next overflow of this mailbox is still the same one.
  if (kept_->empty()) kept_.reset();
  // Shared texts count in full here, so the memory really freed can be less.
  return before - kept_bytes_;
}

void Mailbox::PopOldest() {
  const size_t bytes = EntryBytes(kept_->front().action);
  kept_bytes_ = kept_bytes_ > bytes ? kept_bytes_ - bytes : 0;
  g_entry_bytes.fetch_sub(kKeptEntryBytes, std::memory_order_relaxed);
  kept_->pop_front();
}

// Length starts at 2 for the brackets. With max_units 10 and actions of 4 units, the first makes 6
// and the second, with its comma, would make 11, so one is taken.
std::u16string Mailbox::TakePage(size_t max_units) {
  if (!kept_ || kept_->empty()) return {};
  std::deque<Entry>& kept = *kept_;
  // The oldest actions that fit, the first one whatever its length.
  size_t count = 0, length = 2;
  for (const Entry& entry : kept) {
    const size_t more = entry.action->size() + (count ? 1 : 0);
    if (count > 0 && length + more > max_units) break;
    length += more;
    ++count;
  }
  std::u16string taken;
  taken.reserve(length);
  taken += u'[';
  for (size_t i = 0; i < count; ++i) {
    if (i) taken += u',';
    taken += *kept.front().action;
    PopOldest();
  }
  taken += u']';
  if (kept.empty()) Clear();
  return taken;
}

// Leaves dropped_through_ alone, as KeptAfter compares it with n itself.
bool Mailbox::Acknowledge(uint64_t n) {
  if (n > last_seq_) return false;
  if (!kept_) return true;
  while (!kept_->empty() && kept_->front().seq <= n) PopOldest();
  if (kept_->empty()) Clear();
  return true;
}

std::u16string Mailbox::KeptAfter(uint64_t n, size_t max_units) const {
  const bool dropped = dropped_through_ > n;
  // Numbers rise along the queue, so checking the last entry is enough.
  const bool any_kept = kept_ && !kept_->empty() && kept_->back().seq > n;
  if (!dropped && !any_kept) return {};
  std::u16string text = u"[";
  if (dropped) {
    // The numbers after n that were given out and are no longer kept: the client missed that many.
    text += u"{\"method\":\"";
    text += kDroppedMethod;
    text += u"\",\"result\":";
    // With n 4 and dropped_through_ 7, the marker reports 3.
    text += common::IntToText(static_cast<int64_t>(dropped_through_ - n));
    text += u'}';
  }
  if (kept_)
    for (const Entry& entry : *kept_) {
      if (entry.seq <= n) continue;
      const std::u16string numbered = WithSeq(*entry.action, entry.seq);
      // A page: the first action always, the others while they fit; the next poll's since asks for the rest.
      const bool first = text.size() == 1;
      // The two ones are the comma before the action and the closing bracket.
      if (!first && text.size() + 1 + numbered.size() + 1 > max_units) break;
      if (!first) text += u',';
      text += numbered;
    }
  text += u']';
  return text;
}

// Leaves last_seq_ and dropped_through_ as they are, so numbering continues and earlier drops can
// still be reported.
void Mailbox::Clear() {
  if (kept_) {
    g_entry_bytes.fetch_sub(kKeptEntryBytes * kept_->size(), std::memory_order_relaxed);
    kept_.reset();
  }
  kept_bytes_ = 0;
  overflow_reported_ = false;
}

std::u16string Mailbox::WithSeq(std::u16string_view action, uint64_t seq) {
  std::u16string text;
  // Text that doesn't end in a brace has no place for the member and is returned unchanged.
  if (action.empty() || action.back() != u'}') return std::u16string(action);
  text.reserve(action.size() + 28);
  text.append(action.substr(0, action.size() - 1));
  text += u",\"seq\":";
  text += common::IntToText(static_cast<int64_t>(seq));
  text += u'}';
  return text;
}

}  // namespace state
