#pragma once
// A small Winsock-shaped socket layer. NetSocket is written once against it; each OS has
// its own implementation file, picked by CMake (SocketPlatformPosix.cpp here).

#include <cstdint>

#include "base/Text.h"

namespace bf {

using SOCKET = std::uint32_t;

// All 32 bits set: what a failed socket() leaves.
inline constexpr SOCKET INVALID_SOCKET = 0xFFFFFFFFu;
inline constexpr int SOCKET_ERROR = -1;

// Windows Sockets error codes, the values LastError reports on every platform.
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSANOTINITIALISED = 10093;

// The calls NetSocket and SocketLibrary make, shaped like their Windows Sockets namesakes.
// Every call that fails leaves its cause as the calling thread's last error.
namespace sockplat {

// An IPv4 address in network byte order (as inet_addr gives it) and a port in host order.
struct Address {
  std::uint32_t addr = 0;
  std::uint16_t port = 0;
};

inline constexpr std::uint32_t kAddrAny = 0;             // INADDR_ANY
inline constexpr std::uint32_t kAddrNone = 0xFFFFFFFFu;  // INADDR_NONE

// A new IPv4 stream or datagram socket, or INVALID_SOCKET. Never 0: that means "no socket".
SOCKET Socket(bool datagram);
// 0 on success, SOCKET_ERROR on failure (unless said otherwise).
int Bind(SOCKET s, const Address& local);
int Connect(SOCKET s, const Address& remote);
int Listen(SOCKET s, int backlog);
// The new connection's handle, or INVALID_SOCKET; the peer goes to *peer when given.
SOCKET Accept(SOCKET s, Address* peer);
// Bytes taken or received (0 from Recv: the peer closed), or SOCKET_ERROR.
int Send(SOCKET s, const std::uint8_t* data, int length);
int Recv(SOCKET s, std::uint8_t* buffer, int length);
int SendTo(SOCKET s, const std::uint8_t* data, int length, const Address& remote);
int RecvFrom(SOCKET s, std::uint8_t* buffer, int length, Address* from);
void CloseSocket(SOCKET s);

// Waits up to `seconds` (negative counts as 0): 1 when ready, 0 when the time passed,
// SOCKET_ERROR on an error.
int WaitReadable(SOCKET s, int seconds);
int WaitWritable(SOCKET s, int seconds);
// For a connection in progress: 1 when it stands, 0 when the time passed (last error
// WSAETIMEDOUT), SOCKET_ERROR when the attempt failed (last error: its cause).
int WaitConnected(SOCKET s, int seconds);

int GetSockName(SOCKET s, Address* local);
int GetPeerName(SOCKET s, Address* peer);
int EnableBroadcast(SOCKET s);

// Dotted text to an address, with inet_addr's rules: kAddrNone when it is not one
// (255.255.255.255 included).
std::uint32_t ParseAddress(const Text& text);
// The first IPv4 address of a host name (thread-safe); false when it has none.
bool LookupHost(const Text& name, std::uint32_t* addr);
Text AddressText(std::uint32_t addr);

int GetLastError();
void SetLastError(int code);

// 0 when the library is ready for `version`, else an error code.
int Startup(std::uint16_t version);
void Cleanup();

// Test seam only: the next Startup fails with `code`; Cleanup calls are counted.
namespace testing {
void FailNextStartup(int code);
int CleanupCount();
}  // namespace testing

}  // namespace sockplat

}  // namespace bf
