/*
 * Runs a loopback proxy whose accept thread starts one thread per connection; each connection
 * dials the target and relays both directions through Relay, which reads on one thread and writes
 * on another through a DelayLine of timestamped chunks. State holds the listening socket, a stop
 * pipe and, under a mutex, every relay thread and socket. The destructor wakes the accept loop,
 * shuts every socket to unblock the relays, joins them and only then closes.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/DelayProxy.h"

namespace bf {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes read from one side, each chunk due at the other side at a fixed time.
class DelayLine {
 public:
  // Notifies after releasing the lock so the woken writer need not wait for it.
  void Push(std::string bytes, Clock::time_point due) {
    {
      std::lock_guard lock(m_mutex);
      m_chunks.push_back({std::move(bytes), due});
    }
    m_changed.notify_one();
  }
  // An empty chunk marks the end.
  bool Pop(std::string& bytes, Clock::time_point& due) {
    std::unique_lock lock(m_mutex);
    // Blocks until a chunk arrives; chunks come out in push order, so their due times never go
    // back.
    m_changed.wait(lock, [&] { return !m_chunks.empty(); });
    bytes = std::move(m_chunks.front().bytes);
    due = m_chunks.front().due;
    m_chunks.pop_front();
    // The end marker still sets due, the time the writer waits for before passing the end on.
    return !bytes.empty();
  }

 private:
  struct Chunk {
    std::string bytes;
    Clock::time_point due;
  };
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Chunk> m_chunks;
};

// Turns off Nagle's algorithm so small chunks leave at once and add no delay of their own.
void NoDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE that would end the
    // process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// One direction of one connection: a reader that stamps what it reads and a writer that
// hands it on when due.
void Relay(int from, int to, std::chrono::milliseconds delay, Clock::time_point notBefore) {
  DelayLine line;
  // The writer uses line by reference; the join below keeps line alive until the writer is done.
  std::thread writer([&] {
    std::string bytes;
    Clock::time_point due;
    bool open = true;
    while (line.Pop(bytes, due)) {
      std::this_thread::sleep_until(due);
      // After one failed send the rest is still popped and dropped, so the writer reaches the end
      // marker and exits.
      if (open) open = SendAll(to, bytes);
    }
    // Passes the end on only once it is due, as data would arrive.
    std::this_thread::sleep_until(due);
    ::shutdown(to, SHUT_WR);
  });
  std::string buffer(256 * 1024, '\0');
  for (;;) {
    const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // E.g. with a 20 ms round trip, the client's first request, read at the accept, is due at the
    // server at accepted + 20 + 10 ms.
    const Clock::time_point due = std::max(Clock::now(), notBefore) + delay;
    // End of stream and a read error both end this direction.
    if (n <= 0) {
      line.Push({}, due);
      break;
    }
    line.Push(buffer.substr(0, static_cast<std::size_t>(n)), due);
  }
  writer.join();
}

}  // namespace

struct DelayProxy::State {
  std::uint16_t targetPort = 0;
  std::chrono::milliseconds roundTrip{0};
  int listenFd = -1;
  // Written by the destructor to wake the poll in AcceptLoop.
  int stopPipe[2] = {-1, -1};
  std::uint16_t port = 0;
  std::atomic<int> connections{0};
  std::thread acceptThread;
  // Guards threads and fds, which AcceptLoop, Serve and the destructor all touch.
  std::mutex mutex;
  std::vector<std::thread> threads;
  std::vector<int> fds;

  void AcceptLoop() {
    for (;;) {
      pollfd fds2[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
      // An interrupted poll just polls again; any other failure ends accepting.
      if (::poll(fds2, 2, -1) < 0 && errno != EINTR) return;
      // Any event on the stop pipe ends the loop, even with a client waiting.
      if (fds2[1].revents != 0) return;
      if ((fds2[0].revents & POLLIN) == 0) continue;
      const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections;
      // The handshake's round trip is timed from here.
      const Clock::time_point accepted = Clock::now();
      std::lock_guard lock(mutex);
      fds.push_back(client);
      // Recorded under the lock so the destructor can find and join every connection's thread.
      threads.emplace_back([this, client, accepted] { Serve(client, accepted); });
    }
  }

  void Serve(int client, Clock::time_point accepted) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(targetPort);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(client);
      if (server >= 0) ::close(server);
      return;
    }
    {
      std::lock_guard lock(mutex);
      fds.push_back(server);
    }
    NoDelay(client);
    NoDelay(server);
    // The handshake's round trip: the request leaves one round trip after the connect.
    const std::chrono::milliseconds oneWay = roundTrip / 2;
    // The server's answer, due half a trip after it is read, reaches the client no sooner than two
    // round trips after the accept: 40 ms for a 20 ms round trip.
    std::thread up([&] { Relay(client, server, oneWay, accepted + roundTrip); });
    // The downstream relay runs on this thread; its notBefore is the accept, so the server's
    // replies wait only for the half trip.
    Relay(server, client, oneWay, accepted);
    up.join();
  }
};

DelayProxy::DelayProxy(std::uint16_t targetPort, std::chrono::milliseconds roundTrip)
    : m_state(std::make_unique<State>()) {
  State& s = *m_state;
  s.targetPort = targetPort;
  s.roundTrip = roundTrip;
  if (::pipe2(s.stopPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  // Port 0, left by the memset, lets the system pick a free port, which getsockname then reads
  // back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (s.listenFd < 0 || ::bind(s.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.listenFd, 128) != 0 ||
      ::getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("delay proxy: cannot listen on 127.0.0.1");
  }
  s.port = ntohs(addr.sin_port);
  // s lives on the heap behind m_state, so the reference stays valid for the thread's whole life.
  s.acceptThread = std::thread([&s] { s.AcceptLoop(); });
}

DelayProxy::~DelayProxy() {
  State& s = *m_state;
  const char stop = 's';
  // One byte on the pipe wakes AcceptLoop's poll.
  [[maybe_unused]] const ssize_t written = ::write(s.stopPipe[1], &stop, 1);
  // Joined before the sockets are shut, so no new connection is added while they are.
  s.acceptThread.join();
  {
    // Wakes every relay: reads see the end, writes fail.
    std::lock_guard lock(s.mutex);
    for (int fd : s.fds) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : s.threads) t.join();
  // Closed only after every relay has joined, so no thread still uses a descriptor number that
  // could be reused.
  for (int fd : s.fds) ::close(fd);
  ::close(s.listenFd);
  ::close(s.stopPipe[0]);
  ::close(s.stopPipe[1]);
}

std::uint16_t DelayProxy::Port() const { return m_state->port; }

int DelayProxy::Connections() const { return m_state->connections; }

}  // namespace bf
