// The watch as an epoll instance, level-triggered: a socket with unread bytes reports again at the next wait,
// as with poll.
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Socket_watch.h"

namespace platform {

namespace {

// Entries taken from the system per wait; more ready sockets are reported by the next wait.
constexpr int kEventsPerWait = 512;

uint32_t EventsFor(bool writing) {
  return EPOLLIN | EPOLLRDHUP | (writing ? EPOLLOUT : 0u);
}

}  // namespace

struct SocketWatch::Impl {
  int epoll = -1;
  epoll_event events[kEventsPerWait];
};

SocketWatch::SocketWatch() : impl_(std::make_unique<Impl>()) {
  impl_->epoll = epoll_create1(EPOLL_CLOEXEC);
}

SocketWatch::~SocketWatch() {
  if (impl_->epoll >= 0) close(impl_->epoll);
}

bool SocketWatch::Valid() const {
  return impl_->epoll >= 0;
}

bool SocketWatch::Add(SocketHandle socket, uint64_t tag) {
  epoll_event event{};
  event.events = EventsFor(false);
  event.data.u64 = tag;
  return epoll_ctl(impl_->epoll, EPOLL_CTL_ADD, socket, &event) == 0;
}

bool SocketWatch::WatchWriting(SocketHandle socket, uint64_t tag, bool watched) {
  epoll_event event{};
  event.events = EventsFor(watched);
  event.data.u64 = tag;
  return epoll_ctl(impl_->epoll, EPOLL_CTL_MOD, socket, &event) == 0;
}

void SocketWatch::Remove(SocketHandle socket) {
  epoll_event unused{};  // kernels before 2.6.9 wanted a non-null event for EPOLL_CTL_DEL
  epoll_ctl(impl_->epoll, EPOLL_CTL_DEL, socket, &unused);
}

int SocketWatch::Wait(int timeout_ms, std::vector<Ready>* ready) {
  ready->clear();
  const int count = epoll_wait(impl_->epoll, impl_->events, kEventsPerWait, timeout_ms);
  if (count < 0) return -1;
  ready->reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const uint32_t events = impl_->events[i].events;
    Ready entry;
    entry.tag = impl_->events[i].data.u64;
    entry.readable = (events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) != 0;
    entry.writable = (events & EPOLLOUT) != 0;
    entry.failed = (events & EPOLLERR) != 0;
    ready->push_back(entry);
  }
  return count;
}

}  // namespace platform
