// The main thread on Windows: the host thread, reached through a message-only window of the plug-in.
// WM_APP + 401 carries posted routines, WM_APP + 402 sent ones; timers are the window's WM_TIMER.
#include <windows.h>

#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <mutex>

#include "platform/Main_thread.h"

namespace platform {
namespace {

constexpr UINT kPostedMessage = WM_APP + 401;
constexpr UINT kSentMessage = WM_APP + 402;
constexpr wchar_t kClassName[] = L"MurmurelMainThreadWindow";

struct State {
  std::mutex mutex;
  HWND window = nullptr;
  DWORD thread_id = 0;
  std::deque<std::function<void()>> posted;
  std::map<UINT_PTR, std::function<void()>> timers;
  UINT_PTR next_timer = 1;
};

// Lives for the library's load: the plug-in stop has destroyed the window and dropped the queued routines before
// the unload destroys it (nothing here waits or posts, so the loader lock is no danger).
State& TheState() {
  static State state;
  return state;
}

void RunPosted() {
  State& state = TheState();
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(state.mutex);
      if (state.posted.empty()) return;
      task = std::move(state.posted.front());
      state.posted.pop_front();
    }
    RunPostedTask(task);
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kPostedMessage:
      RunPosted();
      return 0;
    case kSentMessage:
      (*reinterpret_cast<const std::function<void()>*>(lparam))();
      return 0;
    case WM_TIMER: {
      std::function<void()> fn;
      {
        std::lock_guard lock(TheState().mutex);
        auto it = TheState().timers.find(wparam);
        if (it != TheState().timers.end()) fn = it->second;
      }
      if (fn) RunPostedTask(fn);
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&WindowProc), &module);
  return module;
}

}  // namespace

void StartMainThread() {
  State& state = TheState();
  if (state.window) return;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = ThisModule();
  window_class.lpszClassName = kClassName;
  RegisterClassW(&window_class);  // fails harmlessly when already registered
  HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), nullptr);
  std::lock_guard lock(state.mutex);
  state.window = window;
  state.thread_id = GetCurrentThreadId();
}

void StopMainThread() {
  State& state = TheState();
  HWND window;
  {
    std::lock_guard lock(state.mutex);
    window = state.window;
    state.window = nullptr;
    state.posted.clear();
  }
  if (!window) return;
  for (auto& [id, fn] : state.timers) KillTimer(window, id);
  state.timers.clear();
  DestroyWindow(window);
  UnregisterClassW(kClassName, ThisModule());
  state.thread_id = 0;
}

bool MainThreadRunning() {
  return TheState().window != nullptr;
}

bool IsMainThread() {
  return TheState().window && GetCurrentThreadId() == TheState().thread_id;
}

void Send(const std::function<void()>& fn) {
  State& state = TheState();
  HWND window = state.window;
  if (!window || IsMainThread()) {
    fn();
    return;
  }
  std::exception_ptr error;
  std::function<void()> guarded = [&] {
    try {
      fn();
    } catch (...) {
      // Carried to the waiting thread and rethrown there: an exception must not cross threads.
      error = std::current_exception();
    }
  };
  bool ran = false;
  std::function<void()> marked = [&] {
    ran = true;
    guarded();
  };
  // SendMessage returns 0 without running the routine when the window is gone meanwhile; run it here then.
  SendMessageW(window, kSentMessage, 0, reinterpret_cast<LPARAM>(&marked));
  if (!ran) guarded();
  if (error) std::rethrow_exception(error);
}

void Post(std::function<void()> fn) {
  State& state = TheState();
  HWND window;
  {
    std::lock_guard lock(state.mutex);
    window = state.window;
    if (!window) return;
    state.posted.push_back(std::move(fn));
  }
  PostMessageW(window, kPostedMessage, 0, 0);
}

int StartTimer(uint32_t interval_ms, std::function<void()> fn) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  if (!state.window) return 0;
  const UINT_PTR id = state.next_timer++;
  state.timers[id] = std::move(fn);
  SetTimer(state.window, id, interval_ms, nullptr);
  return static_cast<int>(id);
}

void StopTimer(int timer_id) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  if (state.window) KillTimer(state.window, static_cast<UINT_PTR>(timer_id));
  state.timers.erase(static_cast<UINT_PTR>(timer_id));
}

void WaitPumping(const std::function<bool()>& done) {
  while (!done()) {
    if (IsMainThread()) {
      // Dispatch messages sent from other threads, and paint the windows meanwhile; posted ones (input included)
      // wait for the host's own loop.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE | QS_PAINT);
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
      // A bounded number per pass: a window that never validates itself must not keep the wait here.
      for (int i = 0; i < 64 && PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE); ++i) DispatchMessageW(&msg);
    } else {
      Sleep(2);
    }
  }
}

}  // namespace platform

namespace platform {

void PumpHostLoopFor(int milliseconds) {
  const DWORD end = GetTickCount() + static_cast<DWORD>(milliseconds);
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    const DWORD now = GetTickCount();
    if (static_cast<int32_t>(end - now) <= 0) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
  }
}

}  // namespace platform

// ---- The C++ runtime linked into this library ----

namespace __gnu_cxx {
void __freeres();  // libstdc++'s own: frees its emergency exception pool
}  // namespace __gnu_cxx

namespace platform {
namespace {

// On Windows libstdc++ is linked into the library, and its emergency exception pool (some 72 KiB taken from the
// host's heap when the library loads) is never given back by the runtime itself: every unload would leave one
// behind. It is freed with the library's statics, at the unload; nothing there waits or posts.
struct RuntimePoolRelease {
  RuntimePoolRelease() = default;
  RuntimePoolRelease(const RuntimePoolRelease&) = delete;
  RuntimePoolRelease& operator=(const RuntimePoolRelease&) = delete;
  ~RuntimePoolRelease() { __gnu_cxx::__freeres(); }
};
RuntimePoolRelease g_runtime_pool_release;

}  // namespace
}  // namespace platform
