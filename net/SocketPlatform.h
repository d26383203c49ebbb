#pragma once
// A small socket layer shaped like Windows Sockets, in the project's own names so that a
// platform file can include its native headers after this one. NetSocket is written once
// against it; each OS has its own implementation file, picked by CMake.

#include <cstdint>

#include "base/Text.h"

// The calls NetSocket and SocketLibrary make. Every call that fails leaves its cause as the
// calling thread's last error.
namespace bf::sockplat {

// Wide enough for a Windows socket handle on 64-bit builds.
using Handle = std::uintptr_t;

// All bits set: what a failed Socket() leaves. 0 means "no socket".
inline constexpr Handle kNoHandle = ~Handle{0};
// What the int-returning calls give on failure.
inline constexpr int kFailed = -1;

// Causes of failure. The values are the Windows Sockets codes, which LastError reports on
// every platform.
enum class SocketError : int {
  kInterrupted = 10004,
  kBadHandle = 10009,
  kAccessDenied = 10013,
  kFault = 10014,
  kInvalidArgument = 10022,
  kTooManyOpen = 10024,
  kWouldBlock = 10035,
  kInProgress = 10036,
  kAlreadyInProgress = 10037,
  kNotSocket = 10038,
  kNoDestination = 10039,
  kMessageTooLong = 10040,
  kWrongProtocolType = 10041,
  kBadOption = 10042,
  kProtocolNotSupported = 10043,
  kOperationNotSupported = 10045,
  kFamilyNotSupported = 10047,
  kAddressInUse = 10048,
  kAddressNotAvailable = 10049,
  kNetworkDown = 10050,
  kNetworkUnreachable = 10051,
  kNetworkReset = 10052,
  kConnectionAborted = 10053,
  kConnectionReset = 10054,
  kNoBuffers = 10055,
  kAlreadyConnected = 10056,
  kNotConnected = 10057,
  kShutDown = 10058,
  kTimedOut = 10060,
  kConnectionRefused = 10061,
  kHostDown = 10064,
  kHostUnreachable = 10065,
  kNotInitialised = 10093,
};

// The number LastError reports for an error.
constexpr int Code(SocketError error) { return static_cast<int>(error); }

// An IPv4 address in network byte order (as inet_addr gives it) and a port in host order.
struct Address {
  std::uint32_t addr = 0;
  std::uint16_t port = 0;
};

inline constexpr std::uint32_t kAddrAny = 0;             // INADDR_ANY
inline constexpr std::uint32_t kAddrNone = 0xFFFFFFFFu;  // INADDR_NONE

// A new IPv4 stream or datagram socket, or kNoHandle. Never 0: that means "no socket".
Handle Socket(bool datagram);
// 0 on success, kFailed on failure (unless said otherwise).
int Bind(Handle s, const Address& local);
int Connect(Handle s, const Address& remote);
int Listen(Handle s, int backlog);
// The new connection's handle, or kNoHandle; the peer goes to *peer when given.
Handle Accept(Handle s, Address* peer);
// Bytes taken or received (0 from Recv: the peer closed), or kFailed.
int Send(Handle s, const std::uint8_t* data, int length);
int Recv(Handle s, std::uint8_t* buffer, int length);
int SendTo(Handle s, const std::uint8_t* data, int length, const Address& remote);
int RecvFrom(Handle s, std::uint8_t* buffer, int length, Address* from);
void CloseSocket(Handle s);
// Ends both directions at once; a thread waiting on the socket wakes. Safe from any thread
// while the handle stays open.
int Shutdown(Handle s);

// Waits up to `seconds` (negative counts as 0): 1 when ready, 0 when the time passed,
// kFailed on an error.
int WaitReadable(Handle s, int seconds);
int WaitWritable(Handle s, int seconds);
// For a connection in progress: 1 when it stands, 0 when the time passed (last error
// kTimedOut), kFailed when the attempt failed (last error: its cause).
int WaitConnected(Handle s, int seconds);
// Non-blocking on: Connect fails at once with kWouldBlock while the attempt goes on, so a
// caller can bound it with WaitConnected. 0 on success, kFailed on failure.
int SetNonBlocking(Handle s, bool on);

int GetSockName(Handle s, Address* local);
int GetPeerName(Handle s, Address* peer);
int EnableBroadcast(Handle s);
// Small writes go out at once instead of waiting for the peer's acknowledgement of the last.
int SetNoDelay(Handle s);

// Dotted text to an address, with inet_addr's rules: kAddrNone when it is not one
// (255.255.255.255 included).
std::uint32_t ParseAddress(const Text& text);
// The first IPv4 address of a host name (thread-safe); false when it has none.
bool LookupHost(const Text& name, std::uint32_t* addr);
Text AddressText(std::uint32_t addr);

// The calling thread's last error: a SocketError value, or whatever SetLastError stored.
int GetLastError();
void SetLastError(int code);
inline void SetLastError(SocketError error) { SetLastError(Code(error)); }

// 0 when the library is ready for `version`, else an error code.
int Startup(std::uint16_t version);
void Cleanup();

// Test seam only: the next Startup fails with `code`; Cleanup calls are counted.
namespace testing {
void FailNextStartup(int code);
int CleanupCount();
}  // namespace testing

}  // namespace bf::sockplat
