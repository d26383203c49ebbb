#pragma once
// What the test servers need beyond the project's socket layer: waiting on a socket and a stop
// signal at once with a millisecond bound, a half close, an abortive close and Nagle off. Each
// OS has its own implementation file, picked by CMake.

#include "net/SocketPlatform.h"

namespace bf::testsockets {

enum class Woken { kTimeout, kReady, kStop, kFailed };

// Waits up to `waitMs` (-1: for ever) until `s` can be read (or written, with forWrite) or
// `stop` can be read; the stop signal wins when both are.
Woken Wait(sockplat::Handle s, bool forWrite, sockplat::Handle stop, int waitMs);
// Only `stop`: kStop, or kTimeout once `waitMs` passed.
Woken WaitStop(sockplat::Handle stop, int waitMs);
// Each send leaves as its own segment.
void SetNoDelay(sockplat::Handle s);
// A FIN: the peer reads the end of the data, while what it sends is still received.
void ShutdownSend(sockplat::Handle s);
// The peer sees a reset instead of a FIN.
void CloseWithReset(sockplat::Handle s);

}  // namespace bf::testsockets
