// NetSocket behaviour that only POSIX calls can set up or observe: descriptor numbers and
// limits, raw and non-blocking descriptors, signals, a child process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "net/NetSocket.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/WaitFor.h"

namespace bf::nettest {
namespace {

// Sets the soft descriptor limit for one scope.
class SoftFileLimit {
 public:
  // Saves the current limits so the destructor can put them back, then changes only the soft
  // limit; the hard limit stays as it was, so asking for a soft limit above it makes setrlimit
  // fail and Ok() false.
  explicit SoftFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &m_saved);
    rlimit changed = m_saved;
    changed.rlim_cur = soft;
    m_ok = ::setrlimit(RLIMIT_NOFILE, &changed) == 0;
  }
  // Restores the saved limits when the scope ends, so an assertion that returns early still leaves
  // the process with its old limit for later tests.
  ~SoftFileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
  bool Ok() const { return m_ok; }

 private:
  rlimit m_saved{};
  bool m_ok = false;
};

// ---- The handle's states ----

TEST(NetSocketHandle, FailedCreateLeavesInvalidSocketUntilTheNextCreate) {
  // With a soft limit of 0 no descriptor can be opened, so Create must fail with kTooManyOpen; the
  // socket object is then used again once the limit is back.
  NetSocket socket;
  {
    SoftFileLimit none(0);
    ASSERT_TRUE(none.Ok());
    EXPECT_FALSE(socket.Create());
    EXPECT_EQ(socket.LastError(), Code(SocketError::kTooManyOpen));
  }
  // Outside the limit's scope: a failed Create leaves kNoHandle, not the 0 that a socket never
  // created reports, and Close on it changes nothing.
  EXPECT_EQ(socket.Handle(), sockplat::kNoHandle);
  socket.Close();
  EXPECT_EQ(socket.Handle(), sockplat::kNoHandle);
  // Receive on the invalid handle fails with a zero wait and empties the buffer, which held three
  // pattern bytes.
  Bytes data = Pattern(3);
  EXPECT_FALSE(socket.Receive(data, 0));
  EXPECT_TRUE(data.empty());

  // With the old limit restored, the same object can create a datagram socket.
  EXPECT_TRUE(socket.Create(true));
  EXPECT_TRUE(IsOpen(socket.Handle()));
}

TEST(NetSocketHandle, HandleWithAValueClosesTheOpenSocketFirst) {
  NetSocket socket;
  ASSERT_TRUE(socket.Create());
  const sockplat::Handle old = socket.Handle();
  EXPECT_EQ(socket.Handle(), old);  // without a value nothing changes
  EXPECT_TRUE(IsOpen(old));

  // A descriptor opened outside the class, checked to be above 0-2 so it cannot be mistaken for
  // the empty value 0.
  const int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GT(raw, 2);
  // Handing over a new descriptor closes the one held and returns the new one.
  EXPECT_EQ(socket.Handle(static_cast<sockplat::Handle>(raw)), static_cast<sockplat::Handle>(raw));
  EXPECT_FALSE(IsOpen(old));

  // Handing back the socket already held keeps it open and owned.
  EXPECT_EQ(socket.Handle(static_cast<sockplat::Handle>(raw)), static_cast<sockplat::Handle>(raw));
  EXPECT_TRUE(IsOpen(static_cast<sockplat::Handle>(raw)));

  // Handing over 0 closes the held descriptor and leaves the object empty.
  EXPECT_EQ(socket.Handle(0), 0u);
  EXPECT_FALSE(IsOpen(static_cast<sockplat::Handle>(raw)));
}

TEST(NetSocketHandle, HandlesAreAboveTheStandardStreamsAndCloseOnExec) {
  Connection c;
  NetSocket datagram;
  ASSERT_TRUE(datagram.Create(true));
  for (sockplat::Handle handle : {c.client.Handle(), c.server.Handle(), datagram.Handle()}) {
    EXPECT_GT(handle, 2u);
    // The FD_CLOEXEC bit keeps the descriptor out of any program started with exec; it is checked
    // on a connecting, an accepted and a datagram socket.
    EXPECT_EQ(::fcntl(static_cast<int>(handle), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
}

// Runs in a child with 0-2 closed: every way the class gets a handle must skip them.
int LowDescriptorFailures() {
  // Each path sets its own bit, so the child's exit status tells which went wrong: 1 stream
  // create, 2 datagram create, 4 bind, listen, connect or accept, 8 a low descriptor left open.
  int failures = 0;
  NetSocket stream, datagram, listener, client, accepted;
  if (!stream.Create() || stream.Handle() <= 2) failures |= 1;
  if (!datagram.Create(true) || datagram.Handle() <= 2) failures |= 2;
  Text address;
  std::uint16_t port = 0;
  if (!listener.Create() || !listener.Bind(0, kLoopback) || !listener.Listen() ||
      !listener.GetLocalAddress(address, port) || !client.Create() ||
      !client.Connect(kLoopback, port) || !listener.Accept(accepted) || accepted.Handle() <= 2) {
    failures |= 4;
  }
  // 0-2 were closed before this ran, so any of them open now was opened by the class and kept.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) failures |= 8;  // the low descriptor was not given back
  }
  return failures;
}

TEST(NetSocketHandle, NeverHandsOutDescriptorsZeroToTwo) {
  // Only the child closes 0-2, so the test runner's own streams stay intact; _exit skips gtest and
  // static teardown and turns the bit mask into the exit status.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::close(0);
    ::close(1);
    ::close(2);
    ::_exit(LowDescriptorFailures());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that crashed shows here as not exited rather than as a nonzero status.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// 3000 rounds mix stream and datagram sockets, Close, a second Create, adopting a raw descriptor
// and a whole connection; the descriptor count must end where it began, so every socket object
// must release all it held.
TEST(NetSocketHandle, ThousandsOfSocketsLeaveNoDescriptorBehind) {
  const int before = OpenDescriptorCount();
  for (int i = 0; i < 3000; ++i) {
    NetSocket socket;
    ASSERT_TRUE(socket.Create(i % 2 == 0)) << "round " << i << " error " << socket.LastError();
    if (i % 3 == 0) socket.Close();
    if (i % 5 == 0) {  // Create forgets a held socket, so close it first
      socket.Close();
      socket.Create();
    }
    // The adopted descriptor replaces a held one, so Handle must close the old one and the object
    // must later close the new one.
    if (i % 7 == 0) socket.Handle(static_cast<sockplat::Handle>(::socket(AF_INET, SOCK_DGRAM, 0)));
    if (i % 100 == 0) {
      Connection c;
      ASSERT_TRUE(c.client.Send(Pattern(10)));
    }
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

// ---- Send and Receive ----

TEST(NetSocketTransfer, ReceiveHandsBackAtMost8191BytesPerCall) {
  Connection c;
  const Bytes sent = Pattern(10000);
  ASSERT_TRUE(c.server.Send(sent));
  const int fd = static_cast<int>(c.client.Handle());
  // Waiting until FIONREAD reports all 10000 bytes queued makes the split depend only on Receive's
  // cap: 8191 bytes, then the other 1809.
  ASSERT_TRUE(WaitFor([&] {
    int pending = 0;
    return ::ioctl(fd, FIONREAD, &pending) == 0 && pending == 10000;
  }));
  Bytes first, second;
  ASSERT_TRUE(c.client.Receive(first, 5));
  ASSERT_TRUE(c.client.Receive(second, 5));
  ASSERT_EQ(first.size(), 8191u);
  ASSERT_EQ(second.size(), 10000u - 8191u);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(first, sent);
}

void IgnoreSignal(int) {}

TEST(NetSocketTransfer, SignalsDoNotCutTheWaitShort) {
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;  // no SA_RESTART: every signal interrupts the wait
  sigemptyset(&action.sa_mask);
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &saved), 0);

  Connection c;
  std::atomic<bool> done{false};
  // The signals go to this thread, which is the one that waits in Receive.
  const pthread_t waiter = ::pthread_self();
  std::thread signaller([&] {
    while (!done) {
      ::pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(milliseconds(20));  // pacing, not synchronisation
    }
  });
  Bytes data;
  const auto start = Clock::now();
  // Nothing is sent, so the one-second wait must run its full length despite a signal every 20 ms;
  // Receive has to go on waiting after each interruption.
  const bool received = c.client.Receive(data, 1);
  const milliseconds took = Since(start);
  // Data sent while signals still arrive must still be received.
  ASSERT_TRUE(c.server.Send(Pattern(50)));
  const bool receivedLater = c.client.Receive(data, 5);
  done = true;
  // Join before restoring the old handler, because SIGUSR1's default action ends the process and
  // no signal may arrive after that.
  signaller.join();
  ::sigaction(SIGUSR1, &saved, nullptr);

  EXPECT_FALSE(received);
  EXPECT_GE(took, milliseconds(1000));
  EXPECT_TRUE(receivedLater);
  EXPECT_EQ(data, Pattern(50));
}

// select's fd_set covers only descriptors below FD_SETSIZE, and this checks that sending and
// receiving still work on a descriptor above it.
TEST(NetSocketTransfer, WorksOnADescriptorAboveFdSetsize) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t wanted = FD_SETSIZE + 64;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
    GTEST_SKIP() << "the hard descriptor limit is below " << wanted;
  }
  // Only ever raises the soft limit, to at least FD_SETSIZE + 64, which leaves room for the
  // duplicate at FD_SETSIZE + 10.
  SoftFileLimit raised(std::max<rlim_t>(limit.rlim_cur, wanted));
  ASSERT_TRUE(raised.Ok());

  Connection c;
  // F_DUPFD_CLOEXEC gives the lowest free descriptor at or above FD_SETSIZE + 10 for the same
  // connection.
  const int high = ::fcntl(static_cast<int>(c.client.Handle()), F_DUPFD_CLOEXEC, FD_SETSIZE + 10);
  ASSERT_GE(high, FD_SETSIZE);
  NetSocket client;
  client.Handle(static_cast<sockplat::Handle>(high));
  // Closing the original leaves the high descriptor as the client's only end.
  c.client.Close();

  ASSERT_TRUE(c.server.Send(Pattern(300)));
  Bytes data;
  ASSERT_TRUE(client.Receive(data, 5));
  EXPECT_EQ(data, Pattern(300));
  ASSERT_TRUE(client.Send(Pattern(20)));
  ASSERT_TRUE(c.server.Receive(data, 5));
  EXPECT_EQ(data, Pattern(20));
  EXPECT_FALSE(client.Receive(data, 0));
}

// ---- Connect ----

TEST(NetSocketConnect, NonBlockingHandleWaitsForTheConnection) {
  Listener listener;
  const int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GT(raw, 2);
  // A non-blocking descriptor makes connect return before the connection is made; Connect must
  // wait for it rather than report the pending state as a failure.
  ASSERT_EQ(::fcntl(raw, F_SETFL, ::fcntl(raw, F_GETFL) | O_NONBLOCK), 0);
  NetSocket client;
  client.Handle(static_cast<sockplat::Handle>(raw));
  ASSERT_TRUE(client.Connect(kLoopback, listener.port));

  NetSocket server;
  ASSERT_TRUE(listener.socket.Accept(server));
  ASSERT_TRUE(client.Send(Pattern(30)));
  Bytes data;
  ASSERT_TRUE(server.Receive(data, 5));
  EXPECT_EQ(data, Pattern(30));
}

// The refusal on a non-blocking descriptor must come back as kConnectionRefused, well inside 5
// seconds.
TEST(NetSocketConnect, NonBlockingHandleReportsARefusalWithoutWaitingItOut) {
  const std::uint16_t port = ClosedPort();
  const int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GT(raw, 2);
  ASSERT_EQ(::fcntl(raw, F_SETFL, ::fcntl(raw, F_GETFL) | O_NONBLOCK), 0);
  NetSocket client;
  client.Handle(static_cast<sockplat::Handle>(raw));
  const auto start = Clock::now();
  EXPECT_FALSE(client.Connect(kLoopback, port));
  EXPECT_EQ(client.LastError(), Code(SocketError::kConnectionRefused));
  EXPECT_LT(Since(start), milliseconds(5000));
}

}  // namespace
}  // namespace bf::nettest
