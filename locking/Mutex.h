// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// A mutex that Clang's thread-safety analysis knows, the lock that holds it for a scope, and a
// condition variable that waits on it. Members that a Mutex guards are declared GUARDED_BY it, and
// functions that must run with it held REQUIRES it, so that reading one without the lock, or
// calling one without it, is a compile error in a Clang build with -Werror.
//
// Waiting with a predicate is written as a loop in the function that holds the lock, where the
// analysis sees that the lock is held; a lambda would be checked as a function of its own.

#include "locking/ThreadSafety.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorvane {

class CAPABILITY("mutex") Mutex {
public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

private:
  friend class ConditionVariable;
  std::mutex mutex_;
};

// Holds the mutex from its construction to the end of its scope, except between an Unlock and
// the next Lock (to call out, for example, to code that must not run under the lock).
class SCOPED_CAPABILITY MutexLock {
public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() {
    if (held_)
      mutex_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() {
    mutex_.Unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mutex_.Lock();
    held_ = true;
  }

private:
  Mutex& mutex_;
  bool held_ = true;
};

class ConditionVariable {
public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  // Releases mutex while it waits and holds it again on return, which may be spurious.
  void Wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    condition_.wait(lock);
    lock.release();
  }
  // As Wait, and returns false once deadline has passed.
  bool WaitUntil(Mutex& mutex, std::chrono::steady_clock::time_point deadline) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const std::cv_status status = condition_.wait_until(lock, deadline);
    lock.release();
    return status == std::cv_status::no_timeout;
  }

  void NotifyAll() { condition_.notify_all(); }

private:
  std::condition_variable condition_;
};

} // namespace quorvane
