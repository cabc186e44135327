// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/conversion/FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace {

// Allocations still allowed on this thread before the one that fails; negative when none is armed.
thread_local long allowedAllocations = -1;
thread_local bool failureHappened = false;

void* Allocate(std::size_t size) {
  if (allowedAllocations == 0) {
    allowedAllocations = -1;
    failureHappened = true;
    throw std::bad_alloc();
  }
  if (allowedAllocations > 0)
    --allowedAllocations;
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
