#pragma once
// The program's global objects and the end of the program, shared by both front ends.

namespace bf {

// Creates g_socket, then g_socketLibrary.
void CreateGlobalObjects();
// Destroys g_socket (closing an open socket), then g_socketLibrary. Safe to call again.
void DestroyGlobalObjects();

// The end-of-program clean-up: runs DestroyGlobalObjects the first time it is called and
// does nothing afterwards. Start-up registers it to run when the process exits.
void RunEndOfProgramCleanUp();
void RegisterEndOfProgramCleanUp();

// Start-up of the global objects in order: creates them, registers the end-of-program
// clean-up, starts the socket library (its outcome is only recorded).
void StartProgram();

// Runs the clean-up and ends the process with exitCode at once; never returns.
[[noreturn]] void EndProgram(int exitCode);

}  // namespace bf
