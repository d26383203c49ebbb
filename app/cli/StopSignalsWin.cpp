#include <windows.h>

#include <atomic>

#include "app/cli/StopSignals.h"

namespace bf {

namespace {

CancelToken* g_stopToken = nullptr;
std::atomic<int> g_stopCode{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  // Ctrl-C as SIGINT would give it, a close or shutdown as SIGTERM.
  g_stopCode = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 130 : 143;
  if (g_stopToken != nullptr) g_stopToken->Cancel();
  return TRUE;
}

}  // namespace

void CancelOnStopSignals(CancelToken& token) {
  g_stopToken = &token;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int StopExitCode() { return g_stopCode.load(); }

}  // namespace bf
