// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Clang's thread-safety attributes, so that a locking rule is a declaration the compiler checks
// (-Wthread-safety) instead of a comment. Other compilers see nothing.
//
// CAPABILITY marks a lock type, SCOPED_CAPABILITY a guard that holds one for its scope.
// GUARDED_BY(m): the member is read and written with m held.
// REQUIRES(m): the function is called with m held; EXCLUDES(m): with m not held (it takes m).
// ACQUIRE/RELEASE: the function takes or gives back the lock.

#if defined(__clang__)
#define QUORVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUORVANE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QUORVANE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QUORVANE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QUORVANE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QUORVANE_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) QUORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) QUORVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) QUORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS QUORVANE_THREAD_ANNOTATION(no_thread_safety_analysis)
