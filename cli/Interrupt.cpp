#include "cli/Interrupt.h"

#include <csignal>

namespace quorvane::cli {
namespace {

// The only thing a signal handler may safely touch.
volatile std::sig_atomic_t interruptFlag = 0;

extern "C" void OnInterrupt(int /*signal*/) {
  interruptFlag = 1;
}

} // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // SA_RESTART keeps the engine's file reads and writes from failing with EINTR; SA_RESETHAND
  // lets a second Ctrl-C end a page that takes too long.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
}

bool InterruptRequested() {
  return interruptFlag != 0;
}

} // namespace quorvane::cli
