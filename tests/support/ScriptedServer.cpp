/*
 * Runs a loopback TCP server whose connections each follow a script. The accept callback adds an
 * empty Record under m_mutex and returns a task that runs Serve with that record's index. Serve
 * reads through ReadSome until the header's empty line, asks m_handler for the script, runs its
 * steps, then keeps recording until the client closes or the server stops. m_mutex guards
 * m_records, which the test's thread reads while connection tasks append to it.
 */
#include "tests/support/ScriptedServer.h"

#include <cstdint>

#include "tests/support/TestSockets.h"

namespace bf {

using testsockets::Woken;

ScriptedServer::Step ScriptedServer::Send(std::string bytes) {
  return {Step::Kind::kSend, std::move(bytes), {}};
}

ScriptedServer::Step ScriptedServer::Pause(std::chrono::milliseconds pause) {
  return {Step::Kind::kPause, {}, pause};
}

ScriptedServer::Step ScriptedServer::Close() { return {Step::Kind::kClose, {}, {}}; }

ScriptedServer::Step ScriptedServer::Reset() { return {Step::Kind::kReset, {}, {}}; }

bool ScriptedServer::ClientsSeeResets() {
  // Measured once per process: the static is set the first time the lambda runs, and later calls
  // return the stored answer.
  static const bool seen = [] {
    ScriptedServer server(Script{Reset()});
    const Handle client = sockplat::Socket(false);
    // A complete header ending in an empty line, so Serve gets past its header loop and runs the
    // Reset step.
    const std::uint8_t request[] = {'G', 'E', 'T', ' ', '/', '\r', '\n', '\r', '\n'};
    std::uint8_t buffer[64];
    // Only a failed Recv counts as a reset; any other result, such as an orderly end of data or an
    // earlier step failing, leaves this false.
    const bool reset =
        client != sockplat::kNoHandle &&
        sockplat::Connect(client, {sockplat::ParseAddress("127.0.0.1"), server.Port()}) == 0 &&
        sockplat::Send(client, request, sizeof request) == static_cast<int>(sizeof request) &&
        sockplat::WaitReadable(client, 5) == 1 &&
        sockplat::Recv(client, buffer, sizeof buffer) == sockplat::kFailed;
    sockplat::CloseSocket(client);
    return reset;
  }();
  return seen;
}

// Every connection gets a copy of the same script, and the request header is ignored.
ScriptedServer::ScriptedServer(Script script)
    : ScriptedServer([script = std::move(script)](const std::string&) { return script; }) {}

ScriptedServer::ScriptedServer(Handler handler)
    : m_handler(std::move(handler)),
      m_listener("scripted server", [this](Handle connection) -> std::function<void()> {
        std::lock_guard lock(m_mutex);
        // The index is taken before emplace_back, so the Nth accepted connection owns
        // m_records[N], and the record exists before Serve can touch it.
        const int index = static_cast<int>(m_records.size());
        m_records.emplace_back();
        return [this, connection, index] { Serve(connection, index); };
      }) {}

ScriptedServer::~ScriptedServer() = default;

std::string ScriptedServer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(Port()) + "/";
}

int ScriptedServer::Connections() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_records.size());
}

int ScriptedServer::ClientCloses() const {
  std::lock_guard lock(m_mutex);
  int closes = 0;
  for (const Record& r : m_records) closes += r.clientClosed ? 1 : 0;
  return closes;
}

std::string ScriptedServer::Received(int index) const {
  std::lock_guard lock(m_mutex);
  if (index < 0 || index >= static_cast<int>(m_records.size())) return {};
  return m_records[static_cast<std::size_t>(index)].received;
}

bool ScriptedServer::ReadSome(Handle connection, int index, int waitMs) {
  // A timeout is not an end: with waitMs 0 it only means nothing was waiting, and the connection
  // still counts as open.
  const Woken woken = testsockets::Wait(connection, false, m_listener.StopSignal(), waitMs);
  if (woken == Woken::kStop || woken == Woken::kFailed) return false;
  if (woken == Woken::kTimeout) return true;
  std::uint8_t buffer[16384];
  // Drains until the socket reports would-block. Each chunk is appended under the lock because
  // emplace_back in the accept callback may move the records.
  for (;;) {
    const int n = sockplat::Recv(connection, buffer, sizeof buffer);
    if (n > 0) {
      std::lock_guard lock(m_mutex);
      m_records[static_cast<std::size_t>(index)].received.append(
          reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && sockplat::GetLastError() == sockplat::Code(sockplat::SocketError::kWouldBlock)) {
      return true;
    }
    // Zero bytes and any other error both mark the connection as closed by the client.
    std::lock_guard lock(m_mutex);
    m_records[static_cast<std::size_t>(index)].clientClosed = true;
    return false;
  }
}

bool ScriptedServer::SendAll(Handle connection, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int n =
        sockplat::Send(connection, reinterpret_cast<const std::uint8_t*>(bytes.data()) + sent,
                       static_cast<int>(bytes.size() - sent));
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    // Would-block waits until the socket can be written again or the server stops; a zero return
    // or any other error gives up.
    if (n < 0 && sockplat::GetLastError() == sockplat::Code(sockplat::SocketError::kWouldBlock)) {
      const Woken woken = testsockets::Wait(connection, true, m_listener.StopSignal(), -1);
      if (woken == Woken::kStop || woken == Woken::kFailed) return false;
      continue;
    }
    return false;
  }
  return true;
}

void ScriptedServer::Serve(Handle connection, int index) {
  // The request header first; a client that closes before sending one gets nothing.
  std::string header;
  for (;;) {
    if (!ReadSome(connection, index, -1)) {
      sockplat::CloseSocket(connection);
      return;
    }
    // A copy of everything so far; bytes after the empty line stay recorded but are not passed to
    // the handler.
    const std::string received = Received(index);
    const std::size_t end = received.find("\r\n\r\n");
    if (end != std::string::npos) {
      header = received.substr(0, end + 4);
      break;
    }
  }
  // The handler runs without the lock, so it may call this object's locking accessors.
  const Script script = m_handler(header);
  bool open = true;
  for (const Step& step : script) {
    if (!open) break;
    switch (step.kind) {
      case Step::Kind::kSend:
        open = SendAll(connection, step.bytes);
        break;
      case Step::Kind::kPause:
        if (testsockets::WaitStop(m_listener.StopSignal(), static_cast<int>(step.pause.count())) ==
            Woken::kStop) {
          open = false;
        }
        break;
      case Step::Kind::kClose:
        // Read what the client sent so the close is not turned into a reset, then FIN.
        ReadSome(connection, index, 0);
        testsockets::ShutdownSend(connection);
        break;
      case Step::Kind::kReset:
        // CloseWithReset closes the handle itself, hence the return before the CloseSocket at the
        // end.
        testsockets::CloseWithReset(connection);
        return;
    }
  }
  // Silent from here on; keep recording until the client closes or the server stops.
  while (ReadSome(connection, index, -1)) {
  }
  sockplat::CloseSocket(connection);
}

}  // namespace bf
