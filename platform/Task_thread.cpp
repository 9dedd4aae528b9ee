// The part of the task thread that is the same everywhere: running a task and waiting for it.
#include "platform/Task_thread.h"

#include <condition_variable>
#include <exception>
#include <mutex>

namespace platform {

void TaskThread::Run(const std::function<void()>& fn) {
  if (OnThisThread()) {
    fn();
    return;
  }
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::exception_ptr error;
  Post([&] {
    try {
      fn();
    } catch (...) {
      // Carried to the waiting thread and rethrown there: an exception must not cross threads.
      error = std::current_exception();
    }
    std::lock_guard lock(done_mutex);
    done = true;
    done_cv.notify_all();
  });
  std::unique_lock lock(done_mutex);
  done_cv.wait(lock, [&] { return done; });
  if (error) std::rethrow_exception(error);
}

}  // namespace platform
