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
  static constexpr size_t kMaxHeld = 6;  // one per rank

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

// A reference answers like "none" once its record is removed.
template <class Slot>
bool Live(const std::shared_ptr<Slot>& ref) {
  return ref && !ref->removed;
}

// One registry: its data, its lock and its failure words ("...ManipulationWarning"/"...ManipulationError").
template <class Data>
class Registry {
 public:
  Registry(LockRank rank, const char16_t* warning_key, const char16_t* error_key)
      : mutex_(rank), warning_key_(warning_key), error_key_(error_key) {}

  // op(data) with the lock held. Whatever escapes op is logged with the operation's code, and the operation
  // answers a default value (none, false, 0, empty).
  template <class Op>
  auto Run(int32_t code, Op&& op) noexcept -> std::invoke_result_t<Op&, Data&> {
    return Guard(code, [&] {
      std::lock_guard lock(mutex_);
      return op(data_);
    });
  }

  // op() with the failure handling of Run but without the lock, for an operation that prepares outside it and
  // then takes it with Lock().
  template <class Op>
  auto Guard(int32_t code, Op&& op) noexcept -> std::invoke_result_t<Op&> {
    using Result = std::invoke_result_t<Op&>;
    try {
      return op();
    } catch (...) {
      LogFailure(code);
    }
    if constexpr (!std::is_void_v<Result>) return Result{};
  }

  // The lock for an operation that cannot fail (clearing, a liveness test) or that handles failures itself.
  std::unique_lock<RankedMutex> Lock() { return std::unique_lock(mutex_); }
  Data& data() { return data_; }

  // Call inside a catch block.
  void LogFailure(int32_t code) const {
    try {
      LogRegistryFailure(code, warning_key_, error_key_);
    } catch (...) {
      // A failure to log a failure is dropped: nothing escapes a registry operation.
    }
  }

 private:
  RankedMutex mutex_;
  Data data_;
  const char16_t* warning_key_;
  const char16_t* error_key_;
};

}  // namespace state
