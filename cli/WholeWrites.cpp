// SPDX-License-Identifier: AGPL-3.0-or-later
#include "cli/WholeWrites.h"

#include <unistd.h>

#include <cerrno>

#include "cli/Interrupt.h"

namespace quorvane::cli {

// Characters gather in pending_ through overflow and xsputn until sync, run by a flush or the
// destructor, passes them to WriteWhole, which loops until all are out or a write fails.
bool WriteWhole(int fd, std::string_view bytes) {
  const LineBeingWritten line;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    // If 3 of 10 bytes went out, the next turn offers the other 7.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

WholeWriteBuffer::~WholeWriteBuffer() {
  sync();
}

WholeWriteBuffer::int_type WholeWriteBuffer::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    pending_ += traits_type::to_char_type(c);
  }
  // Returning eof would report failure, so not_eof replaces it.
  return traits_type::not_eof(c);
}

std::streamsize WholeWriteBuffer::xsputn(const char* text, std::streamsize count) {
  pending_.append(text, static_cast<std::size_t>(count));
  return count;
}

int WholeWriteBuffer::sync() {
  if (pending_.empty()) {
    return 0;
  }
  const bool written = WriteWhole(fd_, pending_);
  // Cleared after a failure too, or the next sync would repeat bytes already written.
  pending_.clear();
  return written ? 0 : -1;
}

} // namespace quorvane::cli
