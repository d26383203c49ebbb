#include "tests/support/ScriptedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace bf {

ScriptedServer::Step ScriptedServer::Send(std::string bytes) {
  return {Step::Kind::kSend, std::move(bytes), {}};
}

ScriptedServer::Step ScriptedServer::Pause(std::chrono::milliseconds pause) {
  return {Step::Kind::kPause, {}, pause};
}

ScriptedServer::Step ScriptedServer::Close() { return {Step::Kind::kClose, {}, {}}; }

ScriptedServer::Step ScriptedServer::Reset() { return {Step::Kind::kReset, {}, {}}; }

ScriptedServer::ScriptedServer(Script script)
    : m_handler([script = std::move(script)](const std::string&) { return script; }) {
  Start();
}

ScriptedServer::ScriptedServer(Handler handler) : m_handler(std::move(handler)) { Start(); }

void ScriptedServer::Start() {
  if (::pipe2(m_stopPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(m_listenFd, 64) != 0 ||
      ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("scripted server: cannot listen on 127.0.0.1");
  }
  m_port = ntohs(addr.sin_port);
  m_acceptThread = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  const char stop = 's';
  [[maybe_unused]] const ssize_t written = ::write(m_stopPipe[1], &stop, 1);
  if (m_acceptThread.joinable()) m_acceptThread.join();
  // No new connection threads can appear once the accept loop has ended.
  for (std::thread& t : m_connectionThreads) t.join();
  ::close(m_listenFd);
  ::close(m_stopPipe[0]);
  ::close(m_stopPipe[1]);
}

std::string ScriptedServer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(m_port) + "/";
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

void ScriptedServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    const int on = 1;
    // Each Send step leaves as its own segment, so pieces stay pieces.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard lock(m_mutex);
    const int index = static_cast<int>(m_records.size());
    m_records.emplace_back();
    m_connectionThreads.emplace_back([this, fd, index] { Serve(fd, index); });
  }
}

bool ScriptedServer::ReadSome(int fd, int index, int waitMs) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
  const int rc = ::poll(fds, 2, waitMs);
  if (rc < 0) return errno == EINTR;
  if (fds[1].revents != 0) return false;
  if (rc == 0) return true;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      std::lock_guard lock(m_mutex);
      m_records[static_cast<std::size_t>(index)].received.append(buffer,
                                                                 static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(m_mutex);
    m_records[static_cast<std::size_t>(index)].clientClosed = true;
    return false;
  }
}

bool ScriptedServer::SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd fds[2] = {{fd, POLLOUT, 0}, {m_stopPipe[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
      if (fds[1].revents != 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

void ScriptedServer::Serve(int fd, int index) {
  // The request header first; a client that closes before sending one gets nothing.
  std::string header;
  for (;;) {
    if (!ReadSome(fd, index, -1)) {
      ::close(fd);
      return;
    }
    const std::string received = Received(index);
    const std::size_t end = received.find("\r\n\r\n");
    if (end != std::string::npos) {
      header = received.substr(0, end + 4);
      break;
    }
  }
  const Script script = m_handler(header);
  bool open = true;
  for (const Step& step : script) {
    if (!open) break;
    switch (step.kind) {
      case Step::Kind::kSend:
        open = SendAll(fd, step.bytes);
        break;
      case Step::Kind::kPause: {
        pollfd p{m_stopPipe[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(step.pause.count())) > 0) open = false;
        break;
      }
      case Step::Kind::kClose:
        // Read what the client sent so the close is not turned into a reset, then FIN.
        ReadSome(fd, index, 0);
        ::shutdown(fd, SHUT_WR);
        break;
      case Step::Kind::kReset: {
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd);
        return;
      }
    }
  }
  // Silent from here on; keep recording until the client closes or the server stops.
  while (ReadSome(fd, index, -1)) {
  }
  ::close(fd);
}

}  // namespace bf
