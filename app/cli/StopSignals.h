#pragma once
// Ctrl-C and termination requests cancel the fetch instead of killing the process, so the
// partial files stay and the program can say what was done.

#include "base/CancelToken.h"

namespace bf {

// From now on SIGINT and SIGTERM (or the console's break events) cancel `token`.
void CancelOnStopSignals(CancelToken& token);
// The exit code for the stop request received: 128 + the signal's number; 0 when none came.
int StopExitCode();

}  // namespace bf
