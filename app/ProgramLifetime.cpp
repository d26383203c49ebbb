#include "app/ProgramLifetime.h"

#include <cstdio>
#include <cstdlib>

#include "classic/GlobalSockets.h"
#include "net/NetSocket.h"
#include "net/SocketLibrary.h"

namespace bf {

namespace {
bool g_cleanUpDone = false;
bool g_cleanUpRegistered = false;
}  // namespace

void CreateGlobalObjects() {
  bf::g_socket = new bf::NetSocket();
  bf::g_socketLibrary = new bf::SocketLibrary();
}

void DestroyGlobalObjects() {
  // The socket must be closed while the socket library is still up.
  delete bf::g_socket;
  bf::g_socket = nullptr;
  delete bf::g_socketLibrary;
  bf::g_socketLibrary = nullptr;
}

void RunEndOfProgramCleanUp() {
  if (g_cleanUpDone) return;
  g_cleanUpDone = true;
  DestroyGlobalObjects();
}

void RegisterEndOfProgramCleanUp() {
  if (g_cleanUpRegistered) return;
  g_cleanUpRegistered = true;
  std::atexit(RunEndOfProgramCleanUp);
}

void EndProgram(int exitCode) {
  RunEndOfProgramCleanUp();
  std::fflush(nullptr);
  // Nothing below on the stack may go on: a fetch interrupted at an event point ends here.
  std::exit(exitCode);
}

void StartProgram() {
  CreateGlobalObjects();
  RegisterEndOfProgramCleanUp();
  g_socketLibrary->Startup();
}

}  // namespace bf
