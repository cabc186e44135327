// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <streambuf>
#include <string>
#include <string_view>

namespace quorvane::cli {

// Writes all of bytes to fd: in one write(2), or in more only when the system takes part of
// them, with a signal that ends the process held off until the last byte is out (see
// LineBeingWritten). False, with errno set, when a write fails.
bool WriteWhole(int fd, std::string_view bytes);

// A stream buffer over a file descriptor that keeps what is written to it until a flush and then
// writes it whole (WriteWhole). The reporters flush after every line, so that each line reaches a
// pipe or a file in one piece: a reader never sees half of one, nor one glued to the next run's
// first line after a signal. A failed write fails the flush (and so sets the stream's badbit);
// what could not be written is dropped. The file descriptor is not closed.
class WholeWriteBuffer final : public std::streambuf {
public:
  explicit WholeWriteBuffer(int fd) : fd_(fd) {}
  ~WholeWriteBuffer() override;
  WholeWriteBuffer(const WholeWriteBuffer&) = delete;
  WholeWriteBuffer& operator=(const WholeWriteBuffer&) = delete;

protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

private:
  int fd_;
  std::string pending_;
};

} // namespace quorvane::cli
