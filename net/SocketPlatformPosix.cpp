// The socket layer over BSD sockets. Descriptors are the handles; errno is turned into the
// Windows Sockets code at once and kept per thread.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "net/SocketPlatform.h"

namespace bf {

namespace sockplat {
namespace {

thread_local int t_lastError = 0;

int ToWsaError(int err) {
  switch (err) {
    case EINTR:
      return WSAEINTR;
    case EACCES:
    case EPERM:
      return WSAEACCES;
    case EFAULT:
      return WSAEFAULT;
    case EINVAL:
      return WSAEINVAL;
    case EMFILE:
    case ENFILE:
      return WSAEMFILE;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
      return WSAEWOULDBLOCK;
    case EALREADY:
      return WSAEALREADY;
    case EBADF:
    case ENOTSOCK:
      return WSAENOTSOCK;
    case EDESTADDRREQ:
      return WSAEDESTADDRREQ;
    case EMSGSIZE:
      return WSAEMSGSIZE;
    case EPROTOTYPE:
      return WSAEPROTOTYPE;
    case ENOPROTOOPT:
      return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
      return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP:
      return WSAEOPNOTSUPP;
    case EAFNOSUPPORT:
      return WSAEAFNOSUPPORT;
    case EADDRINUSE:
      return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
      return WSAEADDRNOTAVAIL;
    case ENETDOWN:
      return WSAENETDOWN;
    case ENETUNREACH:
      return WSAENETUNREACH;
    case ENETRESET:
      return WSAENETRESET;
    case ECONNABORTED:
      return WSAECONNABORTED;
    // The class never shuts a socket down itself, so a broken pipe is the peer's reset.
    case EPIPE:
    case ECONNRESET:
      return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
      return WSAENOBUFS;
    case EISCONN:
      return WSAEISCONN;
    case ENOTCONN:
      return WSAENOTCONN;
    case ESHUTDOWN:
      return WSAESHUTDOWN;
    case ETIMEDOUT:
      return WSAETIMEDOUT;
    case ECONNREFUSED:
      return WSAECONNREFUSED;
    case EHOSTDOWN:
      return WSAEHOSTDOWN;
    case EHOSTUNREACH:
      return WSAEHOSTUNREACH;
    default:
      return WSAEINVAL;
  }
}

int Fail(int err) {
  t_lastError = ToWsaError(err);
  return SOCKET_ERROR;
}

// 0 is the class's "no socket" and must never reach a call that would touch stdin.
bool ToFd(SOCKET s, int* fd) {
  if (s == 0 || s > static_cast<SOCKET>(INT_MAX)) {
    t_lastError = WSAENOTSOCK;
    return false;
  }
  *fd = static_cast<int>(s);
  return true;
}

// Keeps 0-2 free for the standard streams, so a handle is never 0 and never one of them.
SOCKET Adopt(int fd) {
  if (fd > 2) return static_cast<SOCKET>(fd);
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int err = errno;
  ::close(fd);
  if (high < 0) {
    Fail(err);
    return INVALID_SOCKET;
  }
  return static_cast<SOCKET>(high);
}

sockaddr_in ToSockaddr(const Address& a) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(a.port);
  sa.sin_addr.s_addr = a.addr;
  return sa;
}

// A record of another family leaves *out as it is (zero when the caller made it so).
void FromSockaddr(const sockaddr_storage& ss, socklen_t len, Address* out) {
  if (out == nullptr || ss.ss_family != AF_INET || len < sizeof(sockaddr_in)) return;
  const auto* sa = reinterpret_cast<const sockaddr_in*>(&ss);
  out->addr = sa->sin_addr.s_addr;
  out->port = ntohs(sa->sin_port);
}

// poll with a timeout in milliseconds (negative: none), restarted with the remaining
// time after a signal. Returns poll's result; errno is kept on -1.
int PollFor(int fd, short events, long long timeoutMs, short* revents) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0LL));
  for (;;) {
    int waitMs = -1;
    if (timeoutMs >= 0) {
      // Rounded up, so the wait never ends before the deadline.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      waitMs = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, waitMs);
    if (rc < 0 && errno == EINTR) continue;
    // A long wait is cut into INT_MAX pieces; go on until the deadline.
    if (rc == 0 && timeoutMs >= 0 && Clock::now() < deadline) continue;
    *revents = p.revents;
    return rc;
  }
}

int Wait(SOCKET s, short events, int seconds) {
  int fd;
  if (!ToFd(s, &fd)) return SOCKET_ERROR;
  short revents = 0;
  const int rc = PollFor(fd, events, std::max(seconds, 0) * 1000LL, &revents);
  if (rc < 0) return Fail(errno);
  if (rc == 0) return 0;
  if (revents & POLLNVAL) {
    t_lastError = WSAENOTSOCK;
    return SOCKET_ERROR;
  }
  return 1;
}

// The pending error of a connection attempt that has ended.
int ConnectOutcome(int fd) {
  int soError = 0;
  socklen_t len = sizeof soError;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return Fail(errno);
  if (soError != 0) return Fail(soError);
  return 0;
}

template <typename Call>
auto RetryOnSignal(Call call) {
  for (;;) {
    const auto rc = call();
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

int g_failNextStartup = 0;
int g_cleanupCount = 0;

}  // namespace

SOCKET Socket(bool datagram) {
  const int fd = ::socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Fail(errno);
    return INVALID_SOCKET;
  }
  return Adopt(fd);
}

int Bind(SOCKET s, const Address& local) {
  int fd;
  if (!ToFd(s, &fd)) return SOCKET_ERROR;
  const sockaddr_in sa = ToSockaddr(local);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return Fail(errno);
  return 0;
}

int Connect(SOCKET s, const Address& remote) {
  int fd;
  if (!ToFd(s, &fd)) return SOCKET_ERROR;
  const sockaddr_in sa = ToSockaddr(remote);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 0;
  if (errno != EINTR) return Fail(errno);
  // An interrupted blocking connect goes on in the background; wait for its end.
  short revents = 0;
  if (PollFor(fd, POLLOUT, -1, &revents) < 0) return Fail(errno);
  return ConnectOutcome(fd);
}

int Listen(SOCKET s, int backlog) {
  int fd;
  if (!ToFd(s, &fd)) return SOCKET_ERROR;
  if (::listen(fd, backlog) != 0) return Fail(errno);
  return 0;
}

SOCKET Accept(SOCKET s, Address* peer) {
  int fd;
  if (!ToFd(s, &fd)) return INVALID_SOCKET;
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  socklen_t len = sizeof ss;
  const int conn = RetryOnSignal(
      [&] { return ::accept4(fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC); });
  if (conn < 0) {
    Fail(errno);
    return INVALID_SOCKET;
  }
  FromSockaddr(ss, len, peer);
  return Adopt(conn);
}

int Send(SOCKET s, const std::uint8_t* data, int length) {
  int fd;
  if (!ToFd(s, &fd)) return SOCKET_ERROR;
  const ssize_t n = RetryOnSignal([&] { return ::send(fd, data, length, MSG_NOSIGNAL); });
  if (n < 0) return Fail(errno);
  return static_cast<int>(n);
}

int Recv(SOCKET s, std::uint8_t* buffer, int length) {
  int fd;
  if (!ToFd(s, &fd)) return SOCKET_ERROR;
  const ssize_t n = RetryOnSignal([&] { return ::recv(fd, buffer, length, 0); });
  if (n < 0) return Fail(errno);
  return static_cast<int>(n);
}

int SendTo(SOCKET s, const std::uint8_t* data, int length, const Address& remote) {
  int fd;
  if (!ToFd(s, &fd)) return SOCKET_ERROR;
  const sockaddr_in sa = ToSockaddr(remote);
  const ssize_t n = RetryOnSignal([&] {
    return ::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
                    sizeof sa);
  });
  if (n < 0) return Fail(errno);
  return static_cast<int>(n);
}

int RecvFrom(SOCKET s, std::uint8_t* buffer, int length, Address* from) {
  int fd;
  if (!ToFd(s, &fd)) return SOCKET_ERROR;
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  socklen_t len = sizeof ss;
  const ssize_t n = RetryOnSignal(
      [&] { return ::recvfrom(fd, buffer, length, 0, reinterpret_cast<sockaddr*>(&ss), &len); });
  if (n < 0) return Fail(errno);
  FromSockaddr(ss, len, from);
  return static_cast<int>(n);
}

void CloseSocket(SOCKET s) {
  int fd;
  if (!ToFd(s, &fd)) return;
  // Not retried on EINTR: Linux has released the descriptor either way.
  if (::close(fd) != 0) Fail(errno);
}

int WaitReadable(SOCKET s, int seconds) { return Wait(s, POLLIN, seconds); }

int WaitWritable(SOCKET s, int seconds) { return Wait(s, POLLOUT, seconds); }

int WaitConnected(SOCKET s, int seconds) {
  const int rc = Wait(s, POLLOUT, seconds);
  if (rc == 0) t_lastError = WSAETIMEDOUT;
  if (rc != 1) return rc == 0 ? 0 : SOCKET_ERROR;
  // poll reports a failed attempt as writable too; its outcome tells them apart.
  return ConnectOutcome(static_cast<int>(s)) == 0 ? 1 : SOCKET_ERROR;
}

namespace {
int AddressQuery(SOCKET s, Address* out, bool peer) {
  int fd;
  if (!ToFd(s, &fd)) return SOCKET_ERROR;
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  socklen_t len = sizeof ss;
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  if ((peer ? ::getpeername(fd, sa, &len) : ::getsockname(fd, sa, &len)) != 0) {
    return Fail(errno);
  }
  if (ss.ss_family != AF_INET || len < sizeof(sockaddr_in)) {
    t_lastError = WSAEAFNOSUPPORT;
    return SOCKET_ERROR;
  }
  FromSockaddr(ss, len, out);
  return 0;
}
}  // namespace

int GetSockName(SOCKET s, Address* local) { return AddressQuery(s, local, false); }

int GetPeerName(SOCKET s, Address* peer) { return AddressQuery(s, peer, true); }

int EnableBroadcast(SOCKET s) {
  int fd;
  if (!ToFd(s, &fd)) return SOCKET_ERROR;
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return Fail(errno);
  return 0;
}

std::uint32_t ParseAddress(const Text& text) { return ::inet_addr(text.c_str()); }

bool LookupHost(const Text& name, std::uint32_t* addr) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return false;
  bool found = false;
  // Only the first address is used; later ones are never tried.
  if (list != nullptr && list->ai_family == AF_INET && list->ai_addr != nullptr &&
      list->ai_addrlen >= sizeof(sockaddr_in)) {
    *addr = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
    found = true;
  }
  ::freeaddrinfo(list);
  return found;
}

Text AddressText(std::uint32_t addr) {
  in_addr in;
  in.s_addr = addr;
  char buffer[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &in, buffer, sizeof buffer) == nullptr) return Text();
  return Text(buffer);
}

int GetLastError() { return t_lastError; }

void SetLastError(int code) { t_lastError = code; }

// Nothing to start here; the seam lets tests see that a failed start owes no cleanup.
int Startup(std::uint16_t /*version*/) {
  const int code = g_failNextStartup;
  g_failNextStartup = 0;
  return code;
}

void Cleanup() { ++g_cleanupCount; }

namespace testing {
void FailNextStartup(int code) { g_failNextStartup = code; }
int CleanupCount() { return g_cleanupCount; }
}  // namespace testing

}  // namespace sockplat

}  // namespace bf
