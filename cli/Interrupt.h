#pragma once

namespace quorvane::cli {

// Makes the first SIGINT a request to stop after the page being written. A second SIGINT, and a
// SIGTERM or SIGHUP at any moment, first removes the staged images that are not committed yet and
// then ends the process by that same signal, as if no handler were there, so that the exit status
// still shows it. SIGTERM and SIGHUP that the process was started with ignored (nohup) stay
// ignored. SIGPIPE is ignored: the images are the job, so a reader that went away only makes the
// writes to it fail (EPIPE), which the caller reports at the end. Call once, before the job
// starts.
void InstallSignalHandlers();

// True once a SIGINT has arrived. Safe to call from any thread.
bool InterruptRequested();

} // namespace quorvane::cli
