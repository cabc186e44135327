#include "cli/Interrupt.h"

#include <atomic>
#include <csignal>

#include "storage/StagedFile.h"

namespace quorvane::cli {
namespace {

// The only state the handlers touch besides the staged-file registry. A lock-free atomic is safe
// in a handler, and the exchange tells a second SIGINT from the first even when two arrive on two
// threads at once.
std::atomic<bool> interruptFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Async-signal-safe calls only.
void EndBySignal(int signalNumber) {
  RemoveStagedTemporariesForGood();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
  // The signal stays blocked until the handler returns; then the default action ends the process.
  raise(signalNumber);
}

extern "C" void OnInterrupt(int signalNumber) {
  if (interruptFlag.exchange(true)) {
    EndBySignal(signalNumber);
  }
}

extern "C" void OnTermination(int signalNumber) {
  EndBySignal(signalNumber);
}

bool StartedIgnored(int signalNumber) {
  struct sigaction current {};
  return sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void Install(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // SA_RESTART keeps the engine's file reads and writes from failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(signalNumber, &action, nullptr);
}

} // namespace

void InstallSignalHandlers() {
  Install(SIGINT, OnInterrupt);
  std::signal(SIGPIPE, SIG_IGN);
  for (const int signalNumber : {SIGTERM, SIGHUP}) {
    if (!StartedIgnored(signalNumber)) {
      Install(signalNumber, OnTermination);
    }
  }
}

bool InterruptRequested() {
  return interruptFlag.load();
}

} // namespace quorvane::cli
