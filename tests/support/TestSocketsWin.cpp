// select, not WSAPoll: it is the wait Wine and every Windows version agree on.

#include <winsock2.h>

#include "tests/support/TestSockets.h"

namespace bf::testsockets {
namespace {

SOCKET Sock(sockplat::Handle s) { return static_cast<SOCKET>(s); }

// A negative wait gives select a null timeout, which waits for ever; 1500 ms becomes 1 s and
// 500000 µs.
timeval* Timeout(int waitMs, timeval* storage) {
  if (waitMs < 0) return nullptr;
  storage->tv_sec = waitMs / 1000;
  storage->tv_usec = (waitMs % 1000) * 1000;
  return storage;
}

}  // namespace

Woken Wait(sockplat::Handle s, bool forWrite, sockplat::Handle stop, int waitMs) {
  fd_set readable;
  fd_set writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_SET(Sock(stop), &readable);
  // The socket goes into the read or write set as asked; the stop handle always sits in the
  // readable set.
  FD_SET(Sock(s), forWrite ? &writable : &readable);
  timeval storage;
  // Winsock ignores select's first argument, so 0 is enough.
  const int rc =
      ::select(0, &readable, forWrite ? &writable : nullptr, nullptr, Timeout(waitMs, &storage));
  // Unlike the poll version, there is no interrupted case: any error is kFailed.
  if (rc == SOCKET_ERROR) return Woken::kFailed;
  if (FD_ISSET(Sock(stop), &readable)) return Woken::kStop;
  return rc == 0 ? Woken::kTimeout : Woken::kReady;
}

Woken WaitStop(sockplat::Handle stop, int waitMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(Sock(stop), &readable);
  timeval storage;
  // A failed select counts as a timeout, as does an expired wait.
  return ::select(0, &readable, nullptr, nullptr, Timeout(waitMs, &storage)) > 0 ? Woken::kStop
                                                                                 : Woken::kTimeout;
}

void SetNoDelay(sockplat::Handle s) {
  const BOOL on = TRUE;
  ::setsockopt(Sock(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void ShutdownSend(sockplat::Handle s) { ::shutdown(Sock(s), SD_SEND); }

void CloseWithReset(sockplat::Handle s) {
  // A zero linger makes closesocket abort the connection with a reset.
  linger abort;
  abort.l_onoff = 1;
  abort.l_linger = 0;
  ::setsockopt(Sock(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
  ::closesocket(Sock(s));
}

}  // namespace bf::testsockets
