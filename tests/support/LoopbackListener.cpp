#include "tests/support/LoopbackListener.h"

#include <stdexcept>

#include "tests/support/TestSockets.h"

namespace bf {

using testsockets::Woken;

LoopbackListener::LoopbackListener(const std::string& name, Accepted accepted)
    : m_accepted(std::move(accepted)) {
  m_listen = sockplat::Socket(false);
  sockplat::Address local{sockplat::ParseAddress("127.0.0.1"), 0};
  if (m_listen == sockplat::kNoHandle || sockplat::Bind(m_listen, local) != 0 ||
      sockplat::Listen(m_listen, 64) != 0 || sockplat::GetSockName(m_listen, &local) != 0) {
    throw std::runtime_error(name + ": cannot listen on 127.0.0.1");
  }
  // The stop connection is the first one accepted, before the accept loop counts any.
  m_stopSend = sockplat::Socket(false);
  if (m_stopSend == sockplat::kNoHandle || sockplat::Connect(m_stopSend, local) != 0 ||
      (m_stopReceive = sockplat::Accept(m_listen, nullptr)) == sockplat::kNoHandle) {
    throw std::runtime_error(name + ": cannot connect to itself");
  }
  // A client that gives up between the wait and the accept must not hang the loop.
  sockplat::SetNonBlocking(m_listen, true);
  m_port = local.port;
  m_acceptThread = std::thread([this] { AcceptLoop(); });
}

LoopbackListener::~LoopbackListener() {
  sockplat::CloseSocket(m_stopSend);
  if (m_acceptThread.joinable()) m_acceptThread.join();
  // No new connection threads can appear once the accept loop has ended.
  for (std::thread& t : m_connectionThreads) t.join();
  sockplat::CloseSocket(m_listen);
  sockplat::CloseSocket(m_stopReceive);
}

void LoopbackListener::AcceptLoop() {
  for (;;) {
    const Woken woken = testsockets::Wait(m_listen, false, m_stopReceive, -1);
    if (woken == Woken::kStop || woken == Woken::kFailed) return;
    if (woken != Woken::kReady) continue;
    const Handle connection = sockplat::Accept(m_listen, nullptr);
    if (connection == sockplat::kNoHandle) continue;
    // Non-blocking, so that a full send buffer waits where the stop signal can end it.
    sockplat::SetNonBlocking(connection, true);
    // Each send leaves as its own segment, so pieces stay pieces.
    testsockets::SetNoDelay(connection);
    m_connectionThreads.emplace_back(m_accepted(connection));
  }
}

}  // namespace bf
