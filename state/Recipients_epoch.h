// A counter that moves on with every change able to alter which connections receive a channel's messages: a
// membership, a tracked user, a connection's user or its removal, a user leaving the chat, a registry cleared.
// A list of recipients worked out while the counter had one value stays current while it keeps that value, so
// the list of a busy channel is worked out once per change rather than once per message.
#pragma once
#include <atomic>
#include <cstdint>

namespace state {

inline std::atomic<uint64_t> g_recipients_epoch{1};

// Read before the registries are: a change made meanwhile leaves the list tagged with an older value.
inline uint64_t RecipientsEpoch() {
  return g_recipients_epoch.load(std::memory_order_acquire);
}
// Called under the changing registry's lock.
inline void RecipientsChanged() {
  g_recipients_epoch.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace state
