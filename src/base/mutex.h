// Mutex<T>: a non-recursive lock around a value, with a poisoned mark.
//
// If a thread unwinds (panics) while it holds the lock, releasing the lock
// marks it poisoned; the mark is never cleared, and every later lock() panics
// with "poisoned lock". Any thread may lock; the guard must be released on the
// thread that took it.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "base/panic.h"

namespace halvane {

template <typename T>
class Mutex {
 public:
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          unwinding_at_lock_(other.unwinding_at_lock_) {}
    ~Guard() { release(); }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Mutex;
    explicit Guard(Mutex* owner) : owner_(owner), unwinding_at_lock_(std::uncaught_exceptions()) {}

    void release() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > unwinding_at_lock_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
      owner_->mutex_.unlock();
      owner_ = nullptr;
    }

    Mutex* owner_;
    int unwinding_at_lock_;
  };

  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Blocks until the lock is free. Panics when the lock is poisoned; the
  // lock is not held when that panic unwinds.
  Guard lock() {
    mutex_.lock();
    if (poisoned_.load(std::memory_order_acquire)) {
      mutex_.unlock();
      panic("poisoned lock: another task failed inside");
    }
    return Guard(this);
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace halvane
