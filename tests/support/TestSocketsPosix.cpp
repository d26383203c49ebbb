/*
 * Implements the test socket waits and closes with poll, shutdown and socket options on plain file
 * descriptors.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/TestSockets.h"

namespace bf::testsockets {
namespace {

int Fd(sockplat::Handle s) { return static_cast<int>(s); }

}  // namespace

Woken Wait(sockplat::Handle s, bool forWrite, sockplat::Handle stop, int waitMs) {
  // Any revents on the stop descriptor, hangup or error included, counts as a stop; for the
  // socket, rc > 0 alone gives kReady.
  pollfd fds[2] = {{Fd(stop), POLLIN, 0},
                   {Fd(s), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0}};
  const int rc = ::poll(fds, 2, waitMs);
  // An interrupted poll is reported as a timeout rather than a failure.
  if (rc < 0) return errno == EINTR ? Woken::kTimeout : Woken::kFailed;
  if (fds[0].revents != 0) return Woken::kStop;
  return rc == 0 ? Woken::kTimeout : Woken::kReady;
}

Woken WaitStop(sockplat::Handle stop, int waitMs) {
  pollfd p{Fd(stop), POLLIN, 0};
  return ::poll(&p, 1, waitMs) > 0 ? Woken::kStop : Woken::kTimeout;
}

void SetNoDelay(sockplat::Handle s) {
  const int on = 1;
  ::setsockopt(Fd(s), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void ShutdownSend(sockplat::Handle s) { ::shutdown(Fd(s), SHUT_WR); }

void CloseWithReset(sockplat::Handle s) {
  // Linger on with a zero timeout makes close discard unsent data and send a reset.
  const linger abort{1, 0};
  ::setsockopt(Fd(s), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(Fd(s));
}

}  // namespace bf::testsockets
