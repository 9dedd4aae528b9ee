// The watch on Windows: the registered sockets and one select over them per wait (PollSockets), as the loop did
// before the watch existed. Each socket's place in the list is indexed, so that a loop changing what it watches of
// a thousand clients does not search the list for each.
#include <unordered_map>

#include "platform/Socket_watch.h"

namespace platform {

struct SocketWatch::Impl {
  std::vector<PollEntry> entries;
  std::vector<uint64_t> tags;                       // tags[i] names entries[i]
  std::unordered_map<SocketHandle, size_t> places;  // socket -> its index in entries
};

SocketWatch::SocketWatch() : impl_(std::make_unique<Impl>()) {}

SocketWatch::~SocketWatch() = default;

bool SocketWatch::Valid() const {
  return true;
}

bool SocketWatch::Add(SocketHandle socket, uint64_t tag) {
  if (!impl_->places.emplace(socket, impl_->entries.size()).second) return false;
  impl_->entries.push_back({socket, false, false, false, false});
  impl_->tags.push_back(tag);
  return true;
}

bool SocketWatch::WatchWriting(SocketHandle socket, uint64_t tag, bool watched) {
  const auto found = impl_->places.find(socket);
  if (found == impl_->places.end()) return false;
  impl_->entries[found->second].want_write = watched;
  impl_->tags[found->second] = tag;
  return true;
}

void SocketWatch::Remove(SocketHandle socket) {
  const auto found = impl_->places.find(socket);
  if (found == impl_->places.end()) return;
  // Order does not matter to a select: the last entry takes the removed one's place.
  const size_t at = found->second;
  impl_->places.erase(found);
  if (at + 1 != impl_->entries.size()) {
    impl_->entries[at] = impl_->entries.back();
    impl_->tags[at] = impl_->tags.back();
    impl_->places[impl_->entries[at].socket] = at;
  }
  impl_->entries.pop_back();
  impl_->tags.pop_back();
}

int SocketWatch::Wait(int timeout_ms, std::vector<Ready>* ready) {
  ready->clear();
  const int count = PollSockets(impl_->entries, timeout_ms);
  if (count <= 0) return count;
  for (size_t i = 0; i < impl_->entries.size(); ++i) {
    const PollEntry& entry = impl_->entries[i];
    if (entry.readable || entry.writable || entry.failed)
      ready->push_back({impl_->tags[i], entry.readable, entry.writable, entry.failed});
  }
  return static_cast<int>(ready->size());
}

}  // namespace platform
