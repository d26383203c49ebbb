#pragma once
// Start-up and the life of the window program.

namespace bf {

// Everything from the start of the process to the end of the event loop; returns the exit
// code. The end-of-program clean-up runs when the process exits.
int RunWindowProgram(int argc, char** argv);

}  // namespace bf
