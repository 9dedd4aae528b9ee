// The task thread on Windows: a message loop; tasks arrive as a thread message that drains the queue.
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/Task_thread.h"

namespace platform {

namespace {
constexpr UINT kRunTasks = WM_APP + 1;
}

struct TaskThread::Impl {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  DWORD thread_id = 0;
  std::thread thread;

  void Drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex);
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  }
};

TaskThread::TaskThread() : impl_(new Impl) {
  std::mutex started_mutex;
  std::condition_variable started;
  bool ready = false;
  impl_->thread = std::thread([this, &started_mutex, &started, &ready] {
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // creates the thread's message queue
    {
      std::lock_guard lock(started_mutex);
      impl_->thread_id = GetCurrentThreadId();
      ready = true;
    }
    started.notify_all();
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.hwnd == nullptr && msg.message == kRunTasks) {
        impl_->Drain();
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    impl_->Drain();
  });
  std::unique_lock lock(started_mutex);
  started.wait(lock, [&] { return ready; });
}

TaskThread::~TaskThread() {
  Post([] { PostQuitMessage(0); });
  impl_->thread.join();
}

void TaskThread::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->tasks.push_back(std::move(fn));
  }
  PostThreadMessageW(impl_->thread_id, kRunTasks, 0, 0);
}

bool TaskThread::OnThisThread() const { return GetCurrentThreadId() == impl_->thread_id; }
uint32_t TaskThread::ThreadId() const { return impl_->thread_id; }

}  // namespace platform
