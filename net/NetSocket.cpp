/*
 * Implements NetSocket on top of sockplat. Each call passes the one held handle to the matching
 * platform call and turns its result into a bool, a count or bytes, leaving a failure's cause in
 * the thread's last error. Connect and SendTo resolve the host through HostAddress first. Send,
 * Receive and ReceiveFrom wait with a timeout before each transfer. The handle is owned: the
 * destructor, Close and Handle(newHandle) close it, and Close resets it to 0.
 */
#include "net/NetSocket.h"

#include <algorithm>
#include <climits>

namespace bf {
namespace {

using sockplat::SocketError;

constexpr int kReceiveBufferSize = 8191;
constexpr int kListenBacklog = 5;

// Both 0 (never opened, or closed) and kNoHandle (a failed Create) mean there is nothing to close.
bool IsValid(sockplat::Handle handle) { return handle != 0 && handle != sockplat::kNoHandle; }

// A dotted address, else the first address of the name. A name without one fails with
// kInvalidArgument, whatever the lookup left.
bool HostAddress(const Text& host, std::uint32_t* addr) {
  *addr = sockplat::ParseAddress(host);
  // A dotted address wins; only text that is not one is looked up as a name.
  if (*addr != sockplat::kAddrNone) return true;
  if (sockplat::LookupHost(host, addr)) return true;
  sockplat::SetLastError(SocketError::kInvalidArgument);
  return false;
}

}  // namespace

NetSocket::~NetSocket() {
  if (IsValid(m_handle)) sockplat::CloseSocket(m_handle);
}

bool NetSocket::Create(bool datagram) {
  // A held socket is not closed here; callers that want it gone call Close first.
  m_handle = sockplat::Socket(datagram);
  return m_handle != sockplat::kNoHandle;
}

bool NetSocket::Bind(std::uint16_t port) {
  return sockplat::Bind(m_handle, {sockplat::kAddrAny, port}) != sockplat::kFailed;
}

bool NetSocket::Bind(std::uint16_t port, const Text& address) {
  const std::uint32_t addr = sockplat::ParseAddress(address);
  if (addr == sockplat::kAddrNone) {
    sockplat::SetLastError(SocketError::kInvalidArgument);
    return false;
  }
  return sockplat::Bind(m_handle, {addr, port}) != sockplat::kFailed;
}

bool NetSocket::Connect(const Text& host, std::uint16_t port) {
  std::uint32_t addr = 0;
  if (!HostAddress(host, &addr)) return false;
  if (sockplat::Connect(m_handle, {addr, port}) != sockplat::kFailed) return true;
  // Past this point, WaitConnected's 0 (timeout) and kFailed both give false, with the cause left
  // as the last error.
  if (LastError() != sockplat::Code(SocketError::kWouldBlock)) return false;
  // Only a handle made non-blocking elsewhere gets here: the attempt is still going on.
  return sockplat::WaitConnected(m_handle, kConnectWaitSeconds) == 1;
}

void NetSocket::Close() {
  if (!IsValid(m_handle)) return;
  sockplat::CloseSocket(m_handle);
  // Reset so that a second Close or the destructor does not close a handle number the system may
  // have reused.
  m_handle = 0;
}

bool NetSocket::Shutdown() {
  return IsValid(m_handle) && sockplat::Shutdown(m_handle) != sockplat::kFailed;
}

bool NetSocket::Send(const Bytes& data, int waitSeconds) {
  const std::size_t length = data.size();
  std::size_t sent = 0;
  while (sent < length) {
    // A timeout ends the send with part of the data perhaps already out. A failed wait (kFailed)
    // falls through to Send, which reports the error.
    if (sockplat::WaitWritable(m_handle, waitSeconds) == 0) return false;
    // Send takes an int, so each call offers at most INT_MAX bytes, and a partial send continues
    // from `sent`.
    const int chunk = static_cast<int>(std::min<std::size_t>(length - sent, INT_MAX));
    const int n = sockplat::Send(m_handle, data.data() + sent, chunk);
    if (n < 1) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool NetSocket::Receive(Bytes& data, int waitSeconds, int most) {
  data.clear();
  // An error in the wait is left to recv, which then reports it.
  if (sockplat::WaitReadable(m_handle, waitSeconds) == 0) return false;
  // Sized for the largest read, then cut to the n bytes received. A 0 from Recv (peer closed) and
  // kFailed both leave data empty and return false.
  data.resize(static_cast<std::size_t>(most));
  const int n = sockplat::Recv(m_handle, data.data(), most);
  if (n < 1) {
    data.clear();
    return false;
  }
  data.resize(static_cast<std::size_t>(n));
  return true;
}

bool NetSocket::Listen() { return sockplat::Listen(m_handle, kListenBacklog) != sockplat::kFailed; }

sockplat::Handle NetSocket::Handle() const { return m_handle; }

sockplat::Handle NetSocket::Handle(sockplat::Handle newHandle) {
  // Handing back the socket already held must not close it under the object.
  if (newHandle != m_handle) {
    // The old socket, if any, is closed before the new handle is adopted.
    Close();
    m_handle = newHandle;
  }
  return m_handle;
}

bool NetSocket::Accept(NetSocket& target) {
  // The peer's address is not asked for. Any socket target already holds is closed as it adopts
  // the new one.
  const sockplat::Handle accepted = sockplat::Accept(m_handle, nullptr);
  if (accepted == sockplat::kNoHandle) return false;
  target.Handle(accepted);
  return true;
}

int NetSocket::SendTo(const Bytes& data, const Text& host, std::uint16_t port) {
  std::uint32_t addr = 0;
  // Returns 0 for an unknown host, while a failed send returns kFailed.
  if (!HostAddress(host, &addr)) return 0;
  const int length = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
  return sockplat::SendTo(m_handle, data.data(), length, {addr, port});
}

Bytes NetSocket::ReceiveFrom(Text& address, std::uint16_t& port, int waitSeconds) {
  // On timeout, address and port keep their old values; on failure they are cleared. An empty
  // datagram also returns empty bytes, but with the sender filled in.
  if (sockplat::WaitReadable(m_handle, waitSeconds) == 0) return Bytes();
  Bytes buffer(kReceiveBufferSize);
  sockplat::Address from;
  const int n = sockplat::RecvFrom(m_handle, buffer.data(), kReceiveBufferSize, &from);
  if (n == sockplat::kFailed) {
    address.clear();
    port = 0;
    return Bytes();
  }
  port = from.port;
  address = sockplat::AddressText(from.addr);
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

namespace {
// rc is 0 on success; otherwise both outputs are cleared so that no stale values remain.
bool FillAddress(int rc, const sockplat::Address& found, Text& address, std::uint16_t& port) {
  if (rc != 0) {
    address.clear();
    port = 0;
    return false;
  }
  port = found.port;
  address = sockplat::AddressText(found.addr);
  return true;
}
}  // namespace

bool NetSocket::GetLocalAddress(Text& address, std::uint16_t& port) {
  sockplat::Address found;
  return FillAddress(sockplat::GetSockName(m_handle, &found), found, address, port);
}

bool NetSocket::GetPeerAddress(Text& address, std::uint16_t& port) {
  sockplat::Address found;
  return FillAddress(sockplat::GetPeerName(m_handle, &found), found, address, port);
}

bool NetSocket::EnableBroadcast() {
  return sockplat::EnableBroadcast(m_handle) != sockplat::kFailed;
}

// This is the thread's last error, so read it before another socket call on the same thread can
// replace it.
int NetSocket::LastError() const { return sockplat::GetLastError(); }

}  // namespace bf
