// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Fault injection for the C++ allocations of one thread: while a FailingAllocation lives, the
// allocation through operator new that follows the first `allowed` ones on the thread that made it
// throws std::bad_alloc, once. Other threads and MuPDF's own allocator are never affected.

namespace testing_support {

class FailingAllocation {
public:
  explicit FailingAllocation(long allowed);
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;

  // Whether the failure has happened yet.
  bool Happened() const;
};

} // namespace testing_support
