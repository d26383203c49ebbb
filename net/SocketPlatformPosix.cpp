// The socket layer over BSD sockets. Descriptors are the handles; errno is turned into a
// SocketError at once and kept per thread.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "net/SocketPlatform.h"

namespace bf::sockplat {
namespace {

thread_local int t_lastError = 0;

SocketError FromErrno(int err) {
  // A separate test: EWOULDBLOCK may equal EAGAIN, and a switch cannot list both then.
  if (err == EWOULDBLOCK) return SocketError::kWouldBlock;
  switch (err) {
    case EINTR:
      return SocketError::kInterrupted;
    case EACCES:
    case EPERM:
      return SocketError::kAccessDenied;
    case EFAULT:
      return SocketError::kFault;
    case EINVAL:
      return SocketError::kInvalidArgument;
    case EMFILE:
    case ENFILE:
      return SocketError::kTooManyOpen;
    case EAGAIN:
    case EINPROGRESS:
      return SocketError::kWouldBlock;
    case EALREADY:
      return SocketError::kAlreadyInProgress;
    case EBADF:
    case ENOTSOCK:
      return SocketError::kNotSocket;
    case EDESTADDRREQ:
      return SocketError::kNoDestination;
    case EMSGSIZE:
      return SocketError::kMessageTooLong;
    case EPROTOTYPE:
      return SocketError::kWrongProtocolType;
    case ENOPROTOOPT:
      return SocketError::kBadOption;
    case EPROTONOSUPPORT:
      return SocketError::kProtocolNotSupported;
    case EOPNOTSUPP:
      return SocketError::kOperationNotSupported;
    case EAFNOSUPPORT:
      return SocketError::kFamilyNotSupported;
    case EADDRINUSE:
      return SocketError::kAddressInUse;
    case EADDRNOTAVAIL:
      return SocketError::kAddressNotAvailable;
    case ENETDOWN:
      return SocketError::kNetworkDown;
    case ENETUNREACH:
      return SocketError::kNetworkUnreachable;
    case ENETRESET:
      return SocketError::kNetworkReset;
    case ECONNABORTED:
      return SocketError::kConnectionAborted;
    // The class never shuts a socket down itself, so a broken pipe is the peer's reset.
    case EPIPE:
    case ECONNRESET:
      return SocketError::kConnectionReset;
    case ENOBUFS:
    case ENOMEM:
      return SocketError::kNoBuffers;
    case EISCONN:
      return SocketError::kAlreadyConnected;
    case ENOTCONN:
      return SocketError::kNotConnected;
    case ESHUTDOWN:
      return SocketError::kShutDown;
    case ETIMEDOUT:
      return SocketError::kTimedOut;
    case ECONNREFUSED:
      return SocketError::kConnectionRefused;
    case EHOSTDOWN:
      return SocketError::kHostDown;
    case EHOSTUNREACH:
      return SocketError::kHostUnreachable;
    default:
      return SocketError::kInvalidArgument;
  }
}

int Fail(int err) {
  t_lastError = Code(FromErrno(err));
  return kFailed;
}

// 0 is the class's "no socket" and must never reach a call that would touch stdin.
bool ToFd(Handle s, int* fd) {
  if (s == 0 || s > static_cast<Handle>(INT_MAX)) {
    t_lastError = Code(SocketError::kNotSocket);
    return false;
  }
  *fd = static_cast<int>(s);
  return true;
}

// Keeps 0-2 free for the standard streams, so a handle is never 0 and never one of them.
Handle Adopt(int fd) {
  if (fd > 2) return static_cast<Handle>(fd);
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int err = errno;
  ::close(fd);
  if (high < 0) {
    Fail(err);
    return kNoHandle;
  }
  return static_cast<Handle>(high);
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

int Wait(Handle s, short events, int seconds) {
  int fd;
  if (!ToFd(s, &fd)) return kFailed;
  short revents = 0;
  const int rc = PollFor(fd, events, std::max(seconds, 0) * 1000LL, &revents);
  if (rc < 0) return Fail(errno);
  if (rc == 0) return 0;
  if (revents & POLLNVAL) {
    t_lastError = Code(SocketError::kNotSocket);
    return kFailed;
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

Handle Socket(bool datagram) {
  const int fd = ::socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Fail(errno);
    return kNoHandle;
  }
  return Adopt(fd);
}

int Bind(Handle s, const Address& local) {
  int fd;
  if (!ToFd(s, &fd)) return kFailed;
  const sockaddr_in sa = ToSockaddr(local);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return Fail(errno);
  return 0;
}

int Connect(Handle s, const Address& remote) {
  int fd;
  if (!ToFd(s, &fd)) return kFailed;
  const sockaddr_in sa = ToSockaddr(remote);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 0;
  if (errno != EINTR) return Fail(errno);
  // An interrupted blocking connect goes on in the background; wait for its end.
  short revents = 0;
  if (PollFor(fd, POLLOUT, -1, &revents) < 0) return Fail(errno);
  return ConnectOutcome(fd);
}

int Listen(Handle s, int backlog) {
  int fd;
  if (!ToFd(s, &fd)) return kFailed;
  if (::listen(fd, backlog) != 0) return Fail(errno);
  return 0;
}

Handle Accept(Handle s, Address* peer) {
  int fd;
  if (!ToFd(s, &fd)) return kNoHandle;
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  socklen_t len = sizeof ss;
  const int conn = RetryOnSignal(
      [&] { return ::accept4(fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC); });
  if (conn < 0) {
    Fail(errno);
    return kNoHandle;
  }
  FromSockaddr(ss, len, peer);
  return Adopt(conn);
}

int Send(Handle s, const std::uint8_t* data, int length) {
  int fd;
  if (!ToFd(s, &fd)) return kFailed;
  const ssize_t n = RetryOnSignal([&] { return ::send(fd, data, length, MSG_NOSIGNAL); });
  if (n < 0) return Fail(errno);
  return static_cast<int>(n);
}

int Recv(Handle s, std::uint8_t* buffer, int length) {
  int fd;
  if (!ToFd(s, &fd)) return kFailed;
  const ssize_t n = RetryOnSignal([&] { return ::recv(fd, buffer, length, 0); });
  if (n < 0) return Fail(errno);
  return static_cast<int>(n);
}

int SendTo(Handle s, const std::uint8_t* data, int length, const Address& remote) {
  int fd;
  if (!ToFd(s, &fd)) return kFailed;
  const sockaddr_in sa = ToSockaddr(remote);
  const ssize_t n = RetryOnSignal([&] {
    return ::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
                    sizeof sa);
  });
  if (n < 0) return Fail(errno);
  return static_cast<int>(n);
}

int RecvFrom(Handle s, std::uint8_t* buffer, int length, Address* from) {
  int fd;
  if (!ToFd(s, &fd)) return kFailed;
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  socklen_t len = sizeof ss;
  const ssize_t n = RetryOnSignal(
      [&] { return ::recvfrom(fd, buffer, length, 0, reinterpret_cast<sockaddr*>(&ss), &len); });
  if (n < 0) return Fail(errno);
  FromSockaddr(ss, len, from);
  return static_cast<int>(n);
}

void CloseSocket(Handle s) {
  int fd;
  if (!ToFd(s, &fd)) return;
  // Not retried on EINTR: Linux has released the descriptor either way.
  if (::close(fd) != 0) Fail(errno);
}

int Shutdown(Handle s) {
  int fd;
  if (!ToFd(s, &fd)) return kFailed;
  if (::shutdown(fd, SHUT_RDWR) != 0) return Fail(errno);
  return 0;
}

int WaitReadable(Handle s, int seconds) { return Wait(s, POLLIN, seconds); }

int WaitWritable(Handle s, int seconds) { return Wait(s, POLLOUT, seconds); }

int WaitConnected(Handle s, int seconds) {
  const int rc = Wait(s, POLLOUT, seconds);
  if (rc == 0) t_lastError = Code(SocketError::kTimedOut);
  if (rc != 1) return rc == 0 ? 0 : kFailed;
  // poll reports a failed attempt as writable too; its outcome tells them apart.
  return ConnectOutcome(static_cast<int>(s)) == 0 ? 1 : kFailed;
}

int SetNonBlocking(Handle s, bool on) {
  int fd;
  if (!ToFd(s, &fd)) return kFailed;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Fail(errno);
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0) return Fail(errno);
  return 0;
}

namespace {
int AddressQuery(Handle s, Address* out, bool peer) {
  int fd;
  if (!ToFd(s, &fd)) return kFailed;
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  socklen_t len = sizeof ss;
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  if ((peer ? ::getpeername(fd, sa, &len) : ::getsockname(fd, sa, &len)) != 0) {
    return Fail(errno);
  }
  if (ss.ss_family != AF_INET || len < sizeof(sockaddr_in)) {
    t_lastError = Code(SocketError::kFamilyNotSupported);
    return kFailed;
  }
  FromSockaddr(ss, len, out);
  return 0;
}
}  // namespace

int GetSockName(Handle s, Address* local) { return AddressQuery(s, local, false); }

int GetPeerName(Handle s, Address* peer) { return AddressQuery(s, peer, true); }

int EnableBroadcast(Handle s) {
  int fd;
  if (!ToFd(s, &fd)) return kFailed;
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return Fail(errno);
  return 0;
}

int SetNoDelay(Handle s) {
  int fd;
  if (!ToFd(s, &fd)) return kFailed;
  const int on = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return Fail(errno);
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

}  // namespace bf::sockplat
