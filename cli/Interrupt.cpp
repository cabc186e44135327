// SPDX-License-Identifier: AGPL-3.0-or-later
#include "cli/Interrupt.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include "storage/StagedFile.h"

namespace quorvane::cli {
namespace {

// The only state the handlers touch besides the staged-file registry. Lock-free atomics are safe
// in a handler, and the exchange tells a second SIGINT from the first even when two arrive on two
// threads at once.
std::atomic<bool> interruptFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Lines being written, times two, plus one when an ending signal waits for them. One word, so
// that a handler that sees a line under way and a writer that ends the last line agree on which
// of the two ends the process.
std::atomic<unsigned> lineState{0};
constexpr unsigned kEndWaiting = 1;
constexpr unsigned kOneLine = 2;
std::atomic<int> waitingSignal{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

// Async-signal-safe calls only.
void EndBySignal(int signalNumber) {
  RemoveStagedTemporariesForGood();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
  // In a handler the signal stays blocked until it returns, then the default action ends the
  // process; elsewhere it ends the process at once.
  raise(signalNumber);
}

// Ends the process now, or, while a line is being written, once it is written.
void EndAfterLines(int signalNumber) {
  unsigned state = lineState.load();
  while (true) {
    if (state < kOneLine) {
      EndBySignal(signalNumber);
      return;
    }
    waitingSignal.store(signalNumber);
    if (lineState.compare_exchange_weak(state, state | kEndWaiting)) {
      alarm(LineBeingWritten::kLongestLineWaitSeconds);
      return;
    }
  }
}

extern "C" void OnInterrupt(int signalNumber) {
  if (interruptFlag.exchange(true)) {
    EndAfterLines(signalNumber);
  }
}

extern "C" void OnTermination(int signalNumber) {
  EndAfterLines(signalNumber);
}

// The line that an ending signal waits for is taking too long: end by that signal all the same.
extern "C" void OnLineWaitOver(int) {
  if (const int waiting = waitingSignal.load(); waiting != 0) {
    EndBySignal(waiting);
  }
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
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  Install(SIGALRM, OnLineWaitOver);
  if (!StartedIgnored(SIGINT)) {
    Install(SIGINT, OnInterrupt);
  }
  for (const int signalNumber : {SIGTERM, SIGHUP}) {
    if (!StartedIgnored(signalNumber)) {
      Install(signalNumber, OnTermination);
    }
  }
}

bool InterruptRequested() {
  return interruptFlag.load();
}

LineBeingWritten::LineBeingWritten() {
  lineState.fetch_add(kOneLine);
}

LineBeingWritten::~LineBeingWritten() {
  if (lineState.fetch_sub(kOneLine) == (kOneLine | kEndWaiting)) {
    EndBySignal(waitingSignal.load());
  }
}

} // namespace quorvane::cli
