// A mutex with a poisoned mark, shared by the store lock and the capture control.
//
// A thread that leaves a locked region by an exception marks the mutex poisoned, and
// the mark stays set for the life of the process: later holders can tell that the
// data behind the lock may be half-updated. Nothing ever clears the mark.
//
//   lq::PoisonableMutex m;
//
//   // Operations that must fail on a poisoned lock:
//   auto g = m.lock_checked();          // error kPoisonedLockText when poisoned
//   LQ_RETURN_IF_ERROR(g);
//
//   // Operations that answer something else on a poisoned lock:
//   auto g = m.lock();                  // always takes the lock
//   if (g.poisoned()) return false;
//
//   // Waiting on a condition variable while holding it (the mutex is released
//   // during the wait and held again afterwards; check the mark after waking):
//   cv.wait_for(g.unique_lock(), timeout, [&] { return !running; });
//   if (g.poisoned()) ...
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace lq {

// What an operation answers when it finds its lock poisoned.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

inline Error poisoned_lock_error() { return err(std::string(kPoisonedLockText)); }

class PoisonableMutex {
 public:
  // Holds the mutex from construction to destruction (or `unlock`). If it is destroyed
  // while an exception thrown after it was taken unwinds the stack, it poisons the
  // mutex before releasing it. Movable, not copyable.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    ~Guard() { release(); }

    // Whether the mutex carries the poisoned mark (read while holding it).
    bool poisoned() const { return owner_ != nullptr && owner_->poisoned(); }

    // The underlying lock, for std::condition_variable waits. Do not unlock it for
    // good through this handle; use `unlock` instead.
    std::unique_lock<std::mutex>& unique_lock() { return lock_; }

    // Releases the mutex now (also during unwinding: then it poisons first).
    void unlock() { release(); }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

    void release() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poison();
      if (lock_.owns_lock()) lock_.unlock();
      owner_ = nullptr;
    }

    PoisonableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  PoisonableMutex() = default;
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // Waits for the mutex and takes it, poisoned or not.
  [[nodiscard]] Guard lock() { return Guard(*this); }

  // Waits for the mutex and takes it; when it is poisoned, releases it again and
  // answers "poisoned lock: another task failed inside".
  [[nodiscard]] Result<Guard> lock_checked() {
    Guard g(*this);
    if (poisoned()) {
      g.unlock();
      return poisoned_lock_error();
    }
    return Result<Guard>(std::move(g));
  }

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

  // Sets the mark for good. Guards call it themselves during unwinding; call it
  // directly where a failure is caught inside the locked region but the guarded data
  // must still be treated as broken.
  void poison() { poisoned_.store(true, std::memory_order_release); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace lq
