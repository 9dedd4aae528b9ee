// The task thread on Windows: a message loop; tasks arrive as a message to a message-only window of the thread,
// which drains the queue. A window message (unlike a thread message) is also delivered by the modal loops of
// message boxes and menus that run on this thread, so queued tasks go on running while one is open.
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
constexpr wchar_t kClassName[] = L"MurmurelTaskThreadWindow";
}  // namespace

struct TaskThread::Impl {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  DWORD thread_id = 0;
  HWND window = nullptr;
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

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunTasks) {
      auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (impl) impl->Drain();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }
};

TaskThread::TaskThread() : impl_(new Impl) {
  std::mutex started_mutex;
  std::condition_variable started;
  bool ready = false;
  impl_->thread = std::thread([this, &started_mutex, &started, &ready] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &Impl::WindowProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kClassName;
    RegisterClassW(&window_class);  // fails harmlessly when another task thread registered it
    HWND window =
        CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl_.get()));
    {
      std::lock_guard lock(started_mutex);
      impl_->thread_id = GetCurrentThreadId();
      impl_->window = window;
      ready = true;
    }
    started.notify_all();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    impl_->Drain();
    DestroyWindow(window);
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
  PostMessageW(impl_->window, kRunTasks, 0, 0);
}

bool TaskThread::OnThisThread() const {
  return GetCurrentThreadId() == impl_->thread_id;
}
uint32_t TaskThread::ThreadId() const {
  return impl_->thread_id;
}

}  // namespace platform
