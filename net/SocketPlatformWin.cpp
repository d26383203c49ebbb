// The socket layer over Windows Sockets 2.2. SOCKETs are the handles, and the error codes are
// Winsock's own, so the last error is WSAGetLastError itself (kept per thread by Winsock).

#include "net/SocketPlatform.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

namespace bf::sockplat {

// The project's numbers are Winsock's: LastError hands WSAGetLastError's value on unchanged.
static_assert(Code(SocketError::kInterrupted) == WSAEINTR);
static_assert(Code(SocketError::kBadHandle) == WSAEBADF);
static_assert(Code(SocketError::kAccessDenied) == WSAEACCES);
static_assert(Code(SocketError::kFault) == WSAEFAULT);
static_assert(Code(SocketError::kInvalidArgument) == WSAEINVAL);
static_assert(Code(SocketError::kTooManyOpen) == WSAEMFILE);
static_assert(Code(SocketError::kWouldBlock) == WSAEWOULDBLOCK);
static_assert(Code(SocketError::kInProgress) == WSAEINPROGRESS);
static_assert(Code(SocketError::kAlreadyInProgress) == WSAEALREADY);
static_assert(Code(SocketError::kNotSocket) == WSAENOTSOCK);
static_assert(Code(SocketError::kNoDestination) == WSAEDESTADDRREQ);
static_assert(Code(SocketError::kMessageTooLong) == WSAEMSGSIZE);
static_assert(Code(SocketError::kWrongProtocolType) == WSAEPROTOTYPE);
static_assert(Code(SocketError::kBadOption) == WSAENOPROTOOPT);
static_assert(Code(SocketError::kProtocolNotSupported) == WSAEPROTONOSUPPORT);
static_assert(Code(SocketError::kOperationNotSupported) == WSAEOPNOTSUPP);
static_assert(Code(SocketError::kFamilyNotSupported) == WSAEAFNOSUPPORT);
static_assert(Code(SocketError::kAddressInUse) == WSAEADDRINUSE);
static_assert(Code(SocketError::kAddressNotAvailable) == WSAEADDRNOTAVAIL);
static_assert(Code(SocketError::kNetworkDown) == WSAENETDOWN);
static_assert(Code(SocketError::kNetworkUnreachable) == WSAENETUNREACH);
static_assert(Code(SocketError::kNetworkReset) == WSAENETRESET);
static_assert(Code(SocketError::kConnectionAborted) == WSAECONNABORTED);
static_assert(Code(SocketError::kConnectionReset) == WSAECONNRESET);
static_assert(Code(SocketError::kNoBuffers) == WSAENOBUFS);
static_assert(Code(SocketError::kAlreadyConnected) == WSAEISCONN);
static_assert(Code(SocketError::kNotConnected) == WSAENOTCONN);
static_assert(Code(SocketError::kShutDown) == WSAESHUTDOWN);
static_assert(Code(SocketError::kTimedOut) == WSAETIMEDOUT);
static_assert(Code(SocketError::kConnectionRefused) == WSAECONNREFUSED);
static_assert(Code(SocketError::kHostDown) == WSAEHOSTDOWN);
static_assert(Code(SocketError::kHostUnreachable) == WSAEHOSTUNREACH);
static_assert(Code(SocketError::kNotInitialised) == WSANOTINITIALISED);

namespace {

// 0 is the class's "no socket" and never reaches Winsock.
bool ToSocket(Handle s, SOCKET* out) {
  if (s == 0 || s == kNoHandle) {
    ::WSASetLastError(WSAENOTSOCK);
    return false;
  }
  *out = static_cast<SOCKET>(s);
  return true;
}

Handle FromSocket(SOCKET s) { return s == INVALID_SOCKET ? kNoHandle : static_cast<Handle>(s); }

sockaddr_in ToSockaddr(const Address& a) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = ::htons(a.port);
  sa.sin_addr.s_addr = a.addr;
  return sa;
}

// A record of another family leaves *out as it is (zero when the caller made it so).
void FromSockaddr(const sockaddr_storage& ss, int len, Address* out) {
  if (out == nullptr || ss.ss_family != AF_INET || len < static_cast<int>(sizeof(sockaddr_in))) {
    return;
  }
  const auto* sa = reinterpret_cast<const sockaddr_in*>(&ss);
  out->addr = sa->sin_addr.s_addr;
  out->port = ::ntohs(sa->sin_port);
}

enum class Ready { kNone, kYes, kFailedConnect };

// A stream socket that Shutdown ended: a send of nothing is refused with WSAESHUTDOWN. The last
// error is left as it was.
bool WasShutDown(SOCKET s) {
  const int saved = ::WSAGetLastError();
  int type = 0;
  int len = sizeof type;
  bool down = false;
  if (::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) == 0 &&
      type == SOCK_STREAM) {
    down = ::send(s, "", 0, 0) == SOCKET_ERROR && ::WSAGetLastError() == WSAESHUTDOWN;
  }
  ::WSASetLastError(saved);
  return down;
}

// select on one socket: Windows' fd_set is a list of handles, not a bit set, so any handle
// value fits and FD_SETSIZE (64) is never near. A connection attempt that failed shows in the
// except set, not the write set as it would with poll.
//
// A shutdown from another thread does not wake a select under way (as it wakes poll on POSIX),
// so the wait goes in short slices and a socket found shut down counts as ready, like there.
int Select(SOCKET s, bool forWrite, int seconds, Ready* ready) {
  constexpr long kSliceMs = 100;
  long leftMs = static_cast<long>(std::max(seconds, 0)) * 1000;
  for (;;) {
    fd_set main;
    fd_set failed;
    FD_ZERO(&main);
    FD_ZERO(&failed);
    FD_SET(s, &main);
    FD_SET(s, &failed);
    const long sliceMs = std::min(leftMs, kSliceMs);
    timeval timeout;
    timeout.tv_sec = sliceMs / 1000;
    timeout.tv_usec = (sliceMs % 1000) * 1000;
    const int rc = ::select(0, forWrite ? nullptr : &main, forWrite ? &main : nullptr,
                            forWrite ? &failed : nullptr, &timeout);
    if (rc == SOCKET_ERROR) return kFailed;
    if (rc > 0) {
      *ready = forWrite && FD_ISSET(s, &failed) ? Ready::kFailedConnect : Ready::kYes;
      return rc;
    }
    if (WasShutDown(s)) {
      *ready = Ready::kYes;
      return 1;
    }
    leftMs -= sliceMs;
    if (leftMs <= 0) {
      *ready = Ready::kNone;
      return 0;
    }
  }
}

// The pending error of a connection attempt that has ended, as the last error.
int ConnectOutcome(SOCKET s) {
  int soError = 0;
  int len = sizeof soError;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0) {
    return kFailed;
  }
  if (soError != 0) {
    ::WSASetLastError(soError);
    return kFailed;
  }
  return 0;
}

int AddressQuery(Handle s, Address* out, bool peer) {
  SOCKET sock;
  if (!ToSocket(s, &sock)) return kFailed;
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  int len = sizeof ss;
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  if ((peer ? ::getpeername(sock, sa, &len) : ::getsockname(sock, sa, &len)) != 0) return kFailed;
  if (ss.ss_family != AF_INET || len < static_cast<int>(sizeof(sockaddr_in))) {
    ::WSASetLastError(WSAEAFNOSUPPORT);
    return kFailed;
  }
  FromSockaddr(ss, len, out);
  return 0;
}

int g_failNextStartup = 0;
int g_cleanupCount = 0;

}  // namespace

Handle Socket(bool datagram) {
  const int type = datagram ? SOCK_DGRAM : SOCK_STREAM;
  // Not inherited by child processes, like SOCK_CLOEXEC on POSIX.
  SOCKET s = ::WSASocketW(AF_INET, type, 0, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
    // Windows before 7 SP1 does not know the flag.
    s = ::WSASocketW(AF_INET, type, 0, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s != INVALID_SOCKET) {
      ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
  }
  return FromSocket(s);
}

int Bind(Handle s, const Address& local) {
  SOCKET sock;
  if (!ToSocket(s, &sock)) return kFailed;
  const sockaddr_in sa = ToSockaddr(local);
  return ::bind(sock, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : kFailed;
}

int Connect(Handle s, const Address& remote) {
  SOCKET sock;
  if (!ToSocket(s, &sock)) return kFailed;
  const sockaddr_in sa = ToSockaddr(remote);
  return ::connect(sock, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : kFailed;
}

int Listen(Handle s, int backlog) {
  SOCKET sock;
  if (!ToSocket(s, &sock)) return kFailed;
  return ::listen(sock, backlog) == 0 ? 0 : kFailed;
}

Handle Accept(Handle s, Address* peer) {
  SOCKET sock;
  if (!ToSocket(s, &sock)) return kNoHandle;
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  int len = sizeof ss;
  const SOCKET conn = ::accept(sock, reinterpret_cast<sockaddr*>(&ss), &len);
  if (conn == INVALID_SOCKET) return kNoHandle;
  // accept() makes an inheritable handle whatever the listening socket was.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(conn), HANDLE_FLAG_INHERIT, 0);
  FromSockaddr(ss, len, peer);
  return FromSocket(conn);
}

int Send(Handle s, const std::uint8_t* data, int length) {
  SOCKET sock;
  if (!ToSocket(s, &sock)) return kFailed;
  const int n = ::send(sock, reinterpret_cast<const char*>(data), length, 0);
  return n == SOCKET_ERROR ? kFailed : n;
}

int Recv(Handle s, std::uint8_t* buffer, int length) {
  SOCKET sock;
  if (!ToSocket(s, &sock)) return kFailed;
  const int n = ::recv(sock, reinterpret_cast<char*>(buffer), length, 0);
  return n == SOCKET_ERROR ? kFailed : n;
}

int SendTo(Handle s, const std::uint8_t* data, int length, const Address& remote) {
  SOCKET sock;
  if (!ToSocket(s, &sock)) return kFailed;
  const sockaddr_in sa = ToSockaddr(remote);
  const int n = ::sendto(sock, reinterpret_cast<const char*>(data), length, 0,
                         reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  return n == SOCKET_ERROR ? kFailed : n;
}

int RecvFrom(Handle s, std::uint8_t* buffer, int length, Address* from) {
  SOCKET sock;
  if (!ToSocket(s, &sock)) return kFailed;
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  int len = sizeof ss;
  const int n = ::recvfrom(sock, reinterpret_cast<char*>(buffer), length, 0,
                           reinterpret_cast<sockaddr*>(&ss), &len);
  // A datagram larger than the buffer fails with WSAEMSGSIZE here; POSIX cuts it silently.
  if (n == SOCKET_ERROR) return kFailed;
  FromSockaddr(ss, len, from);
  return n;
}

void CloseSocket(Handle s) {
  SOCKET sock;
  if (!ToSocket(s, &sock)) return;
  ::closesocket(sock);
}

int Shutdown(Handle s) {
  SOCKET sock;
  if (!ToSocket(s, &sock)) return kFailed;
  return ::shutdown(sock, SD_BOTH) == 0 ? 0 : kFailed;
}

int WaitReadable(Handle s, int seconds) {
  SOCKET sock;
  if (!ToSocket(s, &sock)) return kFailed;
  Ready ready;
  if (Select(sock, false, seconds, &ready) == kFailed) return kFailed;
  return ready == Ready::kNone ? 0 : 1;
}

int WaitWritable(Handle s, int seconds) {
  SOCKET sock;
  if (!ToSocket(s, &sock)) return kFailed;
  Ready ready;
  if (Select(sock, true, seconds, &ready) == kFailed) return kFailed;
  // A failed connection counts as ready, as poll reports it; the next call tells why.
  return ready == Ready::kNone ? 0 : 1;
}

int WaitConnected(Handle s, int seconds) {
  SOCKET sock;
  if (!ToSocket(s, &sock)) return kFailed;
  Ready ready;
  if (Select(sock, true, seconds, &ready) == kFailed) return kFailed;
  if (ready == Ready::kNone) {
    ::WSASetLastError(WSAETIMEDOUT);
    return 0;
  }
  return ConnectOutcome(sock) == 0 ? 1 : kFailed;
}

int SetNonBlocking(Handle s, bool on) {
  SOCKET sock;
  if (!ToSocket(s, &sock)) return kFailed;
  u_long mode = on ? 1 : 0;
  return ::ioctlsocket(sock, FIONBIO, &mode) == 0 ? 0 : kFailed;
}

int GetSockName(Handle s, Address* local) { return AddressQuery(s, local, false); }

int GetPeerName(Handle s, Address* peer) { return AddressQuery(s, peer, true); }

int EnableBroadcast(Handle s) {
  SOCKET sock;
  if (!ToSocket(s, &sock)) return kFailed;
  const BOOL on = TRUE;
  return ::setsockopt(sock, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0
             ? 0
             : kFailed;
}

int SetNoDelay(Handle s) {
  SOCKET sock;
  if (!ToSocket(s, &sock)) return kFailed;
  const BOOL on = TRUE;
  return ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0
             ? 0
             : kFailed;
}

std::uint32_t ParseAddress(const Text& text) { return ::inet_addr(text.c_str()); }

bool LookupHost(const Text& name, std::uint32_t* addr) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // getaddrinfo leaves its code as the last error too; the caller sets its own.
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

int GetLastError() { return ::WSAGetLastError(); }

void SetLastError(int code) { ::WSASetLastError(code); }

int Startup(std::uint16_t version) {
  const int injected = g_failNextStartup;
  g_failNextStartup = 0;
  if (injected != 0) return injected;
  WSADATA data;
  return ::WSAStartup(version, &data);
}

void Cleanup() {
  ++g_cleanupCount;
  ::WSACleanup();
}

namespace testing {
void FailNextStartup(int code) { g_failNextStartup = code; }
int CleanupCount() { return g_cleanupCount; }
}  // namespace testing

}  // namespace bf::sockplat
