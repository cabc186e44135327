// SPDX-License-Identifier: AGPL-3.0-or-later
// Compiled by Clang with -Wthread-safety only, never linked: with no macro defined it keeps every
// locking rule, and each macro adds one use that breaks a rule.
#include "locking/Mutex.h"

#include <chrono>

namespace {

using quorvane::ConditionVariable;
using quorvane::Mutex;
using quorvane::MutexLock;

class Counter {
public:
  void Add() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    AddLocked();
    changed_.NotifyAll();
  }
  int WaitForMore(int seen) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    while (count_ <= seen)
      changed_.Wait(mutex_);
    return count_;
  }
  bool WaitUntil(int wanted, std::chrono::steady_clock::time_point deadline) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    while (count_ < wanted)
      if (!changed_.WaitUntil(mutex_, deadline))
        return count_ >= wanted;
    lock.Unlock();
    Outside();
    lock.Lock();
    return count_ >= wanted;
  }

#if defined(READ_UNLOCKED)
  int Peek() const {
    return count_;
  }
#endif
#if defined(CALL_UNLOCKED)
  void AddWithoutLock() {
    AddLocked();
  }
#endif
#if defined(WAIT_UNLOCKED)
  void WaitWithoutLock() {
    changed_.Wait(mutex_);
  }
#endif
#if defined(LOCK_TWICE)
  void AddTwice() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    Add();
  }
#endif

private:
  void AddLocked() REQUIRES(mutex_) {
    ++count_;
  }
  void Outside() EXCLUDES(mutex_) {}

  mutable Mutex mutex_;
  ConditionVariable changed_;
  int count_ GUARDED_BY(mutex_) = 0;
};

} // namespace
