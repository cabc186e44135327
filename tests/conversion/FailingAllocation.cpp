// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/conversion/FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace {

// Allocations still allowed on this thread before the one that fails; negative when none is armed.
thread_local long allowedAllocations = -1;
thread_local bool failureHappened = false;

// Whether the allocation now asked for is the one that fails.
bool FailsNow() {
  if (allowedAllocations == 0) {
    allowedAllocations = -1;
    failureHappened = true;
    return true;
  }
  if (allowedAllocations > 0)
    --allowedAllocations;
  return false;
}

} // namespace

#if defined(QUORVANE_THREAD_SANITIZER)

// ThreadSanitizer's runtime brings operator new and delete of its own, which a definition here
// could not replace: the link wraps the calls to operator new instead (see CMakeLists.txt), and
// the runtime still allocates every block.
extern "C" void* __real__Znwm(std::size_t size);
extern "C" void* __real__Znam(std::size_t size);

extern "C" void* __wrap__Znwm(std::size_t size) {
  if (FailsNow())
    throw std::bad_alloc();
  return __real__Znwm(size);
}
extern "C" void* __wrap__Znam(std::size_t size) {
  if (FailsNow())
    throw std::bad_alloc();
  return __real__Znam(size);
}

#else

namespace {

void* Allocate(std::size_t size) {
  if (FailsNow())
    throw std::bad_alloc();
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr)
    throw std::bad_alloc();
  return block;
}

} // namespace

// The replaceable global forms; the nothrow and sized ones of the library call these.
void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}

#endif

namespace testing_support {

FailingAllocation::FailingAllocation(long allowed) {
  allowedAllocations = allowed;
  failureHappened = false;
}

FailingAllocation::~FailingAllocation() {
  allowedAllocations = -1;
}

bool FailingAllocation::Happened() const {
  return failureHappened;
}

} // namespace testing_support
