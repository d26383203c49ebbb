/*
 * Installs one handler for SIGINT and SIGTERM that records the signal's number and cancels the
 * token CancelOnStopSignals registered; StopExitCode then gives 128 plus that number, so SIGINT
 * (2) exits with 130.
 */
#include <signal.h>

#include "app/cli/StopSignals.h"

namespace bf {

namespace {

CancelToken* g_stopToken = nullptr;
volatile sig_atomic_t g_stopSignal = 0;

extern "C" void OnStopSignal(int signal) {
  // Only a lock-free store: safe inside a signal handler.
  g_stopSignal = signal;
  if (g_stopToken != nullptr) g_stopToken->Cancel();
}

}  // namespace

void CancelOnStopSignals(CancelToken& token) {
  g_stopToken = &token;
  // Zeroed first, so sa_flags are 0.
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int StopExitCode() { return g_stopSignal == 0 ? 0 : 128 + g_stopSignal; }

}  // namespace bf
