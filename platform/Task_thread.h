// A thread that runs queued tasks in order. On Windows it runs a real message loop, so windows created by the
// tasks (the plug-in's) work there, and a task may wait while other threads send messages to them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class TaskThread {
 public:
  TaskThread();
  ~TaskThread();  // stops the thread after the tasks already queued
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;

  // Queues fn and returns.
  void Post(std::function<void()> fn);
  // Queues fn and waits until it has run; an exception from fn reaches the caller. Runs fn at once when called
  // on this thread.
  void Run(const std::function<void()>& fn);
  bool OnThisThread() const;
  uint32_t ThreadId() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
