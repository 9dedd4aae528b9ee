// The protection around the main thread's posted routines and timers, shared by both loop implementations.
#include "platform/Main_thread.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<PostedTaskErrorHandler> g_handler{nullptr};

}  // namespace

void SetPostedTaskErrorHandler(PostedTaskErrorHandler handler) {
  g_handler = handler;
}

void RunPostedTask(const std::function<void()>& task) {
  try {
    task();
  } catch (...) {
    // A posted routine: nothing may end the main loop (on Windows the host's own message loop).
    const PostedTaskErrorHandler handler = g_handler;
    if (!handler) return;
    try {
      handler(std::current_exception());
    } catch (...) {
      // The handler's own failure must not end the loop either.
    }
  }
}

}  // namespace platform
