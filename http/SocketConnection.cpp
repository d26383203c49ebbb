#include "http/SocketConnection.h"

#include <chrono>

namespace bf {

namespace {

// Why a connect failed, from the socket layer's last error. A name without an address is
// the one cause Connect reports as an invalid argument on a fresh socket.
FetchError ConnectError(int code) {
  using sockplat::Code;
  using sockplat::SocketError;
  if (code == Code(SocketError::kConnectionRefused)) return FetchError::kConnectRefused;
  if (code == Code(SocketError::kTimedOut)) return FetchError::kConnectTimedOut;
  if (code == Code(SocketError::kInvalidArgument)) return FetchError::kNameNotFound;
  return FetchError::kConnectFailed;
}

}  // namespace

FetchError SocketCreateError() {
  return sockplat::GetLastError() == sockplat::Code(sockplat::SocketError::kTooManyOpen)
             ? FetchError::kOutOfDescriptors
             : FetchError::kSocketFailed;
}

FetchError ConnectWithin(NetSocket& socket, const Text& host, std::uint16_t port, int waitSeconds) {
  std::uint32_t addr = sockplat::ParseAddress(host);
  if (addr == sockplat::kAddrNone && !sockplat::LookupHost(host, &addr)) {
    return FetchError::kNameNotFound;
  }
  const sockplat::Handle handle = socket.Handle();
  if (sockplat::SetNonBlocking(handle, true) == sockplat::kFailed) {
    return ConnectError(sockplat::GetLastError());
  }
  bool connected = sockplat::Connect(handle, {addr, port}) != sockplat::kFailed;
  if (!connected &&
      sockplat::GetLastError() == sockplat::Code(sockplat::SocketError::kWouldBlock)) {
    connected = sockplat::WaitConnected(handle, waitSeconds) == 1;
  }
  if (!connected) return ConnectError(sockplat::GetLastError());
  if (sockplat::SetNonBlocking(handle, false) == sockplat::kFailed) {
    return FetchError::kConnectFailed;
  }
  return FetchError::kNone;
}

SocketConnection::SocketConnection() : m_owned(std::make_unique<NetSocket>()), m_socket(*m_owned) {}

FetchError SocketConnection::Open(const Url& url) {
  // Create does not close what the object holds; nothing held may leak.
  Close();
  if (!m_socket.Create()) return SocketCreateError();
  if (!m_socket.Bind(0)) return FetchError::kBindFailed;
  const Text& host = m_address.empty() ? url.host : m_address;
  if (const FetchError connected = ConnectWithin(m_socket, host, url.port, m_connectWait);
      connected != FetchError::kNone) {
    return connected;
  }
  if (m_noDelay) sockplat::SetNoDelay(m_socket.Handle());
  m_open = true;
  return FetchError::kNone;
}

bool SocketConnection::Send(const Bytes& data) { return m_socket.Send(data); }

ReceiveOutcome ReceiveOnce(NetSocket& socket, Bytes& piece, int waitSeconds, int most) {
  // Receive says only "no data". A failed call leaves its cause as the last error; a clean
  // close leaves none and returns before the wait is over; silence uses the whole wait.
  sockplat::SetLastError(0);
  const auto start = std::chrono::steady_clock::now();
  if (socket.Receive(piece, waitSeconds, most)) return ReceiveOutcome::kData;
  if (socket.LastError() != 0) return ReceiveOutcome::kFailed;
  if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(waitSeconds)) {
    return ReceiveOutcome::kSilent;
  }
  return ReceiveOutcome::kClosed;
}

ReceiveOutcome SocketConnection::Receive(Bytes& piece, int waitSeconds) {
  return ReceiveOnce(m_socket, piece, waitSeconds, m_receiveSize);
}

void SocketConnection::Close() {
  m_socket.Close();
  m_open = false;
}

}  // namespace bf
