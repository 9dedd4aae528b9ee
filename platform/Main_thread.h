// The plug-in's main thread: where windows, timers and the host command that takes a virtual user out of the chat
// run. On Windows it is the host thread (the one that calls PluginStart), reached through a message window of the
// plug-in; elsewhere the plug-in runs a loop thread of its own.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>

namespace platform {

// Starts the main thread. On Windows it must be called on the host thread, which then is the main thread.
void StartMainThread();
// Stops it; tasks still queued are dropped. Must not be called from the main thread's own tasks.
void StopMainThread();
bool MainThreadRunning();
bool IsMainThread();

// Runs fn on the main thread and waits for it; at once when called on the main thread or when no main thread
// runs. An exception thrown by fn reaches the caller.
void Send(const std::function<void()>& fn);
// Queues fn for the main thread and returns; dropped when no main thread runs.
void Post(std::function<void()> fn);

// A repeating timer on the main thread; the first call comes after one interval. Returns 0 when no main thread
// runs.
int StartTimer(uint32_t interval_ms, std::function<void()> fn);
void StopTimer(int timer_id);

// Waits until done() is true, checking it every few milliseconds. On the main thread it keeps running what other
// threads Send meanwhile, so a thread that waits for the main thread can always finish.
void WaitPumping(const std::function<bool()>& done);

// What happens to an exception that escapes a posted routine or a timer: the handler gets it (the windows log
// it); without a handler it is dropped. The main thread's loop never ends because of one.
using PostedTaskErrorHandler = void (*)(std::exception_ptr error);
void SetPostedTaskErrorHandler(PostedTaskErrorHandler handler);
// Runs a posted routine or a timer's function with that protection (used by both loop implementations).
void RunPostedTask(const std::function<void()>& task);

}  // namespace platform

namespace platform {

// Runs the calling thread's message loop for the given time (Windows) or just waits (elsewhere, where the main
// thread loops by itself). The host's own loop does this in production; tests that play the host call it.
void PumpHostLoopFor(int milliseconds);

}  // namespace platform
