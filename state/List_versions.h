// Counters of the lists that clients ask for often and that change only with the chat: the users in the chat
// (with the fields of their registered users that the list shows), the channels, and the channels' members. Every
// operation able to alter one of these lists moves its counter on, under the changing registry's lock; a list text
// built while the counter had one value stays current while it keeps that value.
#pragma once
#include <atomic>
#include <cstdint>

namespace state {

inline std::atomic<uint64_t> g_online_list_version{1};
inline std::atomic<uint64_t> g_channels_list_version{1};
inline std::atomic<uint64_t> g_members_list_version{1};

// Read before the registries are: a change made meanwhile leaves the text tagged with an older value.
inline uint64_t OnlineListVersion() {
  return g_online_list_version.load(std::memory_order_acquire);
}
inline uint64_t ChannelsListVersion() {
  return g_channels_list_version.load(std::memory_order_acquire);
}
inline uint64_t MembersListVersion() {
  return g_members_list_version.load(std::memory_order_acquire);
}

// Called under the changing registry's lock.
inline void OnlineListChanged() {
  g_online_list_version.fetch_add(1, std::memory_order_acq_rel);
}
inline void ChannelsListChanged() {
  g_channels_list_version.fetch_add(1, std::memory_order_acq_rel);
}
inline void MembersListChanged() {
  g_members_list_version.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace state
