#pragma once

namespace quorvane::cli {

// Makes the first SIGINT a request to stop after the page being written; a second SIGINT ends
// the process at once, as if no handler were there. Call once, before the job starts.
void InstallInterruptHandler();

// True once a SIGINT has arrived. Safe to call from any thread.
bool InterruptRequested();

} // namespace quorvane::cli
