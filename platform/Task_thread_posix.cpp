/*
 * A queue guarded by one mutex and served by one worker: Post appends under the lock and wakes the
 * worker, which pops in order and runs each task unlocked. The constructor returns only once the
 * worker has stored its thread id. The destructor sets the stop flag and joins, so it must not run
 * on the worker itself.
 */
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/Task_thread.h"
#include "platform/Thread_id.h"

namespace platform {

struct TaskThread::Impl {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  uint32_t thread_id = 0;
  std::thread::id id;
  std::thread thread;
};

TaskThread::TaskThread() : impl_(new Impl) {
  std::mutex started_mutex;
  std::condition_variable started;
  bool ready = false;
  impl_->thread = std::thread([this, &started_mutex, &started, &ready] {
    {
      std::lock_guard lock(started_mutex);
      impl_->thread_id = CurrentThreadId();
      ready = true;
    }
    started.notify_all();
    std::unique_lock lock(impl_->mutex);
    for (;;) {
      impl_->wake.wait(lock, [this] { return impl_->stopping || !impl_->tasks.empty(); });
      // An empty queue gets past the wait only when stopping is set, so tasks queued before the
      // stop still run.
      if (impl_->tasks.empty()) break;
      auto task = std::move(impl_->tasks.front());
      impl_->tasks.pop_front();
      // Released so that a task can call Post, which takes the same mutex.
      lock.unlock();
      task();
      lock.lock();
    }
  });
  impl_->id = impl_->thread.get_id();
  std::unique_lock lock(started_mutex);
  started.wait(lock, [&] { return ready; });
}

TaskThread::~TaskThread() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->thread.join();
}

void TaskThread::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->tasks.push_back(std::move(fn));
  }
  impl_->wake.notify_all();
}

bool TaskThread::OnThisThread() const {
  return std::this_thread::get_id() == impl_->id;
}
uint32_t TaskThread::ThreadId() const {
  return impl_->thread_id;
}

}  // namespace platform
