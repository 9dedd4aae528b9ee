// The skeleton of the registries of this folder: one container behind one plain mutex held for one operation, the
// liveness of a reference, and the one way an operation that may fail runs (whatever escapes it is logged once,
// in the registry's words, and the operation answers its neutral value). In debug builds every lock taken is
// checked against the lock order below.
#pragma once
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "state/Registry_log.h"

namespace state {

// The lock order: a thread that holds a registry's lock takes only locks of a higher rank. The connection
// registry's lock comes before all of these (it calls into the memberships, the online users and the users).
enum class LockRank : int {
  kConnections = 5,
  kMemberships = 10,
  kOnlineUsers = 20,
  kUsers = 30,  // taken under the online users' lock (a record's name is its user's)
  kChannels = 40,
  kWatchers = 50,
  kAuthQueue = 60,
};

// The ranks of the locks that one thread holds, in the order taken. Ranks only rise, so a thread holds at most
// one lock of each rank. Trivially destructible on purpose: a thread-local object with a destructor keeps the
// library loaded until its thread ends (the host's own threads take these locks too).
class HeldLocks {
 public:
  static constexpr size_t kMaxHeld = 7;  // one per rank

  // True when rank is above every rank held, so that taking it keeps the order.
  bool MayTake(LockRank rank) const {
    return count_ == 0 || static_cast<int>(rank) > static_cast<int>(ranks_[count_ - 1]);
  }
  // Taken only after MayTake, so the ranks rise and the slots hold them all; the bound is kept regardless.
  void Took(LockRank rank) {
    if (count_ < kMaxHeld) ranks_[count_++] = rank;
  }
  // Locks are released in the reverse order of taking (scoped guards).
  void Released() {
    if (count_ > 0) --count_;
  }
  size_t Count() const { return count_; }

  static HeldLocks& OfThisThread() {
    thread_local HeldLocks held;
    return held;
  }

 private:
  LockRank ranks_[kMaxHeld];
  size_t count_ = 0;
};
static_assert(std::is_trivially_destructible_v<HeldLocks>);

#ifdef NDEBUG
inline constexpr bool kCheckLockOrder = false;
#else
inline constexpr bool kCheckLockOrder = true;
#endif

// A plain mutex with its rank; in debug builds a lock taken against the order stops the program at once, where a
// release build could deadlock some day.
class RankedMutex {
 public:
  explicit RankedMutex(LockRank rank) : rank_(rank) {}
  void lock() {
    if constexpr (kCheckLockOrder) {
      HeldLocks& held = HeldLocks::OfThisThread();
      if (!held.MayTake(rank_)) std::terminate();
      mutex_.lock();
      held.Took(rank_);
    } else {
      mutex_.lock();
    }
  }
  void unlock() {
    if constexpr (kCheckLockOrder) HeldLocks::OfThisThread().Released();
    mutex_.unlock();
  }

 private:
  std::mutex mutex_;
  LockRank rank_;
};

// The connection registry's lock: ranked like the others, but a thread that holds it may take it again (setting a
// connection's state sends it an action, which routes under the same lock). Only the first taking is checked
// against the order and counted among the thread's held locks. There is one such lock, so one depth per thread.
class RankedRecursiveMutex {
 public:
  explicit RankedRecursiveMutex(LockRank rank) : rank_(rank) {}
  void lock() {
    int& depth = DepthOfThisThread();
    if (kCheckLockOrder && depth == 0) {
      HeldLocks& held = HeldLocks::OfThisThread();
      if (!held.MayTake(rank_)) std::terminate();
      mutex_.lock();
      held.Took(rank_);
    } else {
      mutex_.lock();
    }
    ++depth;
  }
  void unlock() {
    int& depth = DepthOfThisThread();
    --depth;
    if (kCheckLockOrder && depth == 0) HeldLocks::OfThisThread().Released();
    mutex_.unlock();
  }
  // How many times the calling thread holds the lock now (0: not at all).
  static int HeldByThisThread() { return DepthOfThisThread(); }

 private:
  static int& DepthOfThisThread() {
    thread_local int depth = 0;  // trivially destructible, as HeldLocks
    return depth;
  }
  std::recursive_mutex mutex_;
  LockRank rank_;
};

// How a registry's failures are logged. Most registries log a code in their own words ("...ManipulationWarning",
// "...ManipulationError"); the connection registry names what it could not do (LogConnectionsFailure).
struct CodedFailures {
  using Key = int32_t;
  const char16_t* warning_key;
  const char16_t* error_key;
  void Log(int32_t code) const { LogRegistryFailure(code, warning_key, error_key); }
};
struct ConnectionsFailures {
  using Key = const char16_t*;
  void Log(const char16_t* words) const { LogConnectionsFailure(words); }
};

// A reference answers like "none" once its record is removed.
template <class Slot>
bool Live(const std::shared_ptr<Slot>& ref) {
  return ref && !ref->removed;
}

// One registry: its data, its lock and how its failures are logged.
template <class Data, class Failures = CodedFailures, class Mutex = RankedMutex>
class Registry {
 public:
  using Key = typename Failures::Key;

  Registry(LockRank rank, const char16_t* warning_key,
           const char16_t* error_key) requires std::is_same_v<Failures, CodedFailures>
      : mutex_(rank), failures_{warning_key, error_key} {}
  explicit Registry(LockRank rank, Failures failures = {}) : mutex_(rank), failures_(failures) {}

  // op(data) with the lock held. Whatever escapes op is logged with the operation's code, and the operation
  // answers a default value (none, false, 0, empty).
  template <class Op>
  auto Run(Key code, Op&& op) noexcept -> std::invoke_result_t<Op&, Data&> {
    return Guard(code, [&] {
      std::lock_guard lock(mutex_);
      return op(data_);
    });
  }

  // op() with the failure handling of Run but without the lock, for an operation that prepares outside it and
  // then takes it with Lock().
  template <class Op>
  auto Guard(Key code, Op&& op) noexcept -> std::invoke_result_t<Op&> {
    using Result = std::invoke_result_t<Op&>;
    try {
      return op();
    } catch (...) {
      // The skeleton is where a registry operation's failures stop: nothing escapes into the host's events,
      // the listeners or the windows that called it.
      LogFailure(code);
    }
    if constexpr (!std::is_void_v<Result>) return Result{};
  }

  // The lock for an operation that cannot fail (clearing, a liveness test) or that handles failures itself.
  std::unique_lock<Mutex> Lock() { return std::unique_lock(mutex_); }
  Data& data() { return data_; }

  // Call inside a catch block.
  void LogFailure(Key code) const {
    try {
      failures_.Log(code);
    } catch (...) {
      // A failure to log a failure is dropped: nothing escapes a registry operation.
    }
  }

 private:
  Mutex mutex_;
  Data data_;
  Failures failures_;
};

}  // namespace state
