#include "http/SocketConnection.h"

#include <chrono>

#include "http/HttpDownload.h"
#include "net/NetSocket.h"

int SocketConnection::Open(const Text& hostName, std::uint16_t port) {
  // Create does not close what the object holds; nothing held may leak.
  m_socket.Close();
  if (!m_socket.Create()) return kHttpCreateFailed;
  if (!m_socket.Bind(0)) return kHttpBindFailed;
  if (!m_socket.Connect(hostName, port)) return kHttpConnectFailed;
  return 0;
}

bool SocketConnection::Send(const Bytes& data) { return m_socket.Send(data); }

ReceiveOutcome SocketConnection::Receive(Bytes& piece, int waitSeconds) {
  // Receive says only "no data". A failed call leaves its cause as the last error; a clean
  // close leaves none and returns before the wait is over; silence uses the whole wait.
  bf::sockplat::SetLastError(0);
  const auto start = std::chrono::steady_clock::now();
  if (m_socket.Receive(piece, waitSeconds)) return ReceiveOutcome::kData;
  if (m_socket.LastError() != 0) return ReceiveOutcome::kFailed;
  if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(waitSeconds)) {
    return ReceiveOutcome::kSilent;
  }
  return ReceiveOutcome::kClosed;
}

void SocketConnection::Close() { m_socket.Close(); }
