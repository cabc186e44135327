// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

namespace quorvane::cli {

// Makes the first SIGINT a request to stop after the page being written. A second SIGINT, and a
// SIGTERM or SIGHUP at any moment, first removes the staged images that are not committed yet and
// then ends the process by that same signal, as if no handler were there, so that the exit status
// still shows it; a line of output being written is finished first (see LineBeingWritten).
// Signals that the process was started with ignored (nohup, a background job of a script) stay
// ignored. SIGPIPE is ignored: the images are the job, so a reader that went away only makes the
// writes to it fail (EPIPE), which the caller reports at the end. SIGXFSZ is ignored too, so that
// a file-size limit (ulimit -f) makes the write that passes it fail with "File too large" for
// that document instead of ending the run without a word. Call once, before the job starts.
void InstallSignalHandlers();

// True once a SIGINT has arrived. Safe to call from any thread.
bool InterruptRequested();

// While one lives, a signal that ends the process waits for it to end, so that no line of output
// is left half written: the process ends as the last one ends, or after kLongestLineWaitSeconds
// when the writer is stuck (a reader that stopped reading a full pipe). Lives on any thread.
class LineBeingWritten {
public:
  static constexpr unsigned kLongestLineWaitSeconds = 2;

  LineBeingWritten();
  ~LineBeingWritten();
  LineBeingWritten(const LineBeingWritten&) = delete;
  LineBeingWritten& operator=(const LineBeingWritten&) = delete;
};

} // namespace quorvane::cli
