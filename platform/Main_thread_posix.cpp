// The main thread on Linux: a loop thread of the plug-in with a task queue and timers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Main_thread.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
  std::chrono::milliseconds interval;
  Clock::time_point due;
  std::function<void()> fn;
};

struct Loop {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  std::map<int, Timer> timers;
  int next_timer = 1;
  bool stopping = false;
  std::thread thread;
  std::atomic<bool> running{false};
  std::thread::id id;

  Loop() = default;
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  // The plug-in stop ends the loop thread before the library unloads; only a process that ends without a stop
  // gets here with it running, and it is ended here (no loader lock on this system) rather than left waiting on
  // a condition variable that is being destroyed.
  ~Loop() {
    if (!thread.joinable()) return;
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    thread.join();
  }
};

// Lives for the library's load.
Loop& TheLoop() {
  static Loop loop;
  return loop;
}

// Runs queued tasks and due timers once; returns with the lock held as given.
void RunPending(Loop& loop, std::unique_lock<std::mutex>& lock) {
  while (!loop.tasks.empty()) {
    auto task = std::move(loop.tasks.front());
    loop.tasks.pop_front();
    lock.unlock();
    RunPostedTask(task);
    lock.lock();
  }
  const auto now = Clock::now();
  for (auto it = loop.timers.begin(); it != loop.timers.end();) {
    if (it->second.due > now) {
      ++it;
      continue;
    }
    it->second.due = now + it->second.interval;
    const int id = it->first;
    auto fn = it->second.fn;
    lock.unlock();
    RunPostedTask(fn);
    lock.lock();
    it = loop.timers.upper_bound(id);  // the map may have changed meanwhile
  }
}

void LoopBody() {
  Loop& loop = TheLoop();
  std::unique_lock lock(loop.mutex);
  while (!loop.stopping) {
    RunPending(loop, lock);
    if (loop.stopping) break;
    auto next = Clock::now() + std::chrono::seconds(1);
    for (auto& [id, timer] : loop.timers)
      if (timer.due < next) next = timer.due;
    loop.wake.wait_until(lock, next, [&] { return loop.stopping || !loop.tasks.empty(); });
  }
  // Tasks queued before the stop still run: a thread waiting in Send for one of them must not hang.
  while (!loop.tasks.empty()) {
    auto task = std::move(loop.tasks.front());
    loop.tasks.pop_front();
    lock.unlock();
    RunPostedTask(task);
    lock.lock();
  }
}

}  // namespace

void StartMainThread() {
  Loop& loop = TheLoop();
  if (loop.running) return;
  {
    std::lock_guard lock(loop.mutex);
    loop.stopping = false;
    loop.tasks.clear();
    loop.timers.clear();
  }
  loop.thread = std::thread(LoopBody);
  loop.id = loop.thread.get_id();
  loop.running = true;
}

void StopMainThread() {
  Loop& loop = TheLoop();
  if (!loop.running) return;
  {
    std::lock_guard lock(loop.mutex);
    loop.stopping = true;
  }
  loop.wake.notify_all();
  loop.thread.join();
  std::lock_guard lock(loop.mutex);
  loop.tasks.clear();
  loop.timers.clear();
  loop.running = false;
  loop.id = {};
}

bool MainThreadRunning() {
  return TheLoop().running;
}

bool IsMainThread() {
  return TheLoop().running && std::this_thread::get_id() == TheLoop().id;
}

void Send(const std::function<void()>& fn) {
  Loop& loop = TheLoop();
  if (!loop.running || IsMainThread()) {
    fn();
    return;
  }
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::exception_ptr error;
  {
    std::lock_guard lock(loop.mutex);
    if (loop.stopping) {
      // The loop is ending; it will not take new work, and the caller must not hang.
      fn();
      return;
    }
    loop.tasks.push_back([&] {
      try {
        fn();
      } catch (...) {
        // Carried to the waiting thread and rethrown there: an exception must not cross threads.
        error = std::current_exception();
      }
      std::lock_guard done_lock(done_mutex);
      done = true;
      done_cv.notify_all();
    });
  }
  loop.wake.notify_all();
  // The loop runs every task queued before it stops, so this wait always ends.
  std::unique_lock done_lock(done_mutex);
  done_cv.wait(done_lock, [&] { return done; });
  if (error) std::rethrow_exception(error);
}

void Post(std::function<void()> fn) {
  Loop& loop = TheLoop();
  {
    std::lock_guard lock(loop.mutex);
    if (!loop.running || loop.stopping) return;
    loop.tasks.push_back(std::move(fn));
  }
  loop.wake.notify_all();
}

int StartTimer(uint32_t interval_ms, std::function<void()> fn) {
  Loop& loop = TheLoop();
  int id;
  {
    std::lock_guard lock(loop.mutex);
    if (!loop.running) return 0;
    id = loop.next_timer++;
    const auto interval = std::chrono::milliseconds(interval_ms);
    loop.timers[id] = Timer{interval, Clock::now() + interval, std::move(fn)};
  }
  loop.wake.notify_all();
  return id;
}

void StopTimer(int timer_id) {
  Loop& loop = TheLoop();
  std::lock_guard lock(loop.mutex);
  loop.timers.erase(timer_id);
}

void WaitPumping(const std::function<bool()>& done) {
  Loop& loop = TheLoop();
  while (!done()) {
    if (IsMainThread()) {
      std::unique_lock lock(loop.mutex);
      while (!loop.tasks.empty()) {
        auto task = std::move(loop.tasks.front());
        loop.tasks.pop_front();
        lock.unlock();
        RunPostedTask(task);
        lock.lock();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace platform

namespace platform {

void PumpHostLoopFor(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
