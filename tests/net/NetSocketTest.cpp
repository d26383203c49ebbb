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

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "net/NetSocket.h"
#include "tests/support/WaitFor.h"

namespace bf {
namespace {

using sockplat::Code;
using sockplat::SocketError;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const Text kLoopback = "127.0.0.1";

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

bool IsOpen(sockplat::Handle handle) { return ::fcntl(static_cast<int>(handle), F_GETFD) != -1; }

milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

int OpenDescriptorCount() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// A stream socket listening on loopback with a free port.
struct Listener {
  NetSocket socket;
  std::uint16_t port = 0;

  Listener() {
    EXPECT_TRUE(socket.Create());
    EXPECT_TRUE(socket.Bind(0, kLoopback));
    EXPECT_TRUE(socket.Listen());
    Text address;
    EXPECT_TRUE(socket.GetLocalAddress(address, port));
  }
};

// Both ends of one loopback connection.
struct Connection {
  Listener listener;
  NetSocket client;
  NetSocket server;

  Connection() {
    EXPECT_TRUE(client.Create());
    EXPECT_TRUE(client.Bind(0));
    EXPECT_TRUE(client.Connect(kLoopback, listener.port));
    EXPECT_TRUE(listener.socket.Accept(server));
  }
};

// A loopback port with nobody listening on it.
std::uint16_t ClosedPort() {
  Listener listener;
  return listener.port;
}

// Sets the soft descriptor limit for one scope.
class SoftFileLimit {
 public:
  explicit SoftFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &m_saved);
    rlimit changed = m_saved;
    changed.rlim_cur = soft;
    m_ok = ::setrlimit(RLIMIT_NOFILE, &changed) == 0;
  }
  ~SoftFileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
  bool Ok() const { return m_ok; }

 private:
  rlimit m_saved{};
  bool m_ok = false;
};

// ---- The handle's states ----

TEST(NetSocketHandle, NoSocketUntilCreatedAndAfterClose) {
  NetSocket socket;
  EXPECT_EQ(socket.Handle(), 0u);
  socket.Close();
  EXPECT_EQ(socket.Handle(), 0u);

  ASSERT_TRUE(socket.Create());
  const sockplat::Handle open = socket.Handle();
  EXPECT_NE(open, 0u);
  EXPECT_NE(open, sockplat::kNoHandle);
  EXPECT_TRUE(IsOpen(open));

  socket.Close();
  EXPECT_EQ(socket.Handle(), 0u);
  EXPECT_FALSE(IsOpen(open));
  socket.Close();
  EXPECT_EQ(socket.Handle(), 0u);
}

TEST(NetSocketHandle, FailedCreateLeavesInvalidSocketUntilTheNextCreate) {
  NetSocket socket;
  {
    SoftFileLimit none(0);
    ASSERT_TRUE(none.Ok());
    EXPECT_FALSE(socket.Create());
    EXPECT_EQ(socket.LastError(), Code(SocketError::kTooManyOpen));
  }
  EXPECT_EQ(socket.Handle(), sockplat::kNoHandle);
  socket.Close();
  EXPECT_EQ(socket.Handle(), sockplat::kNoHandle);
  Bytes data = Pattern(3);
  EXPECT_FALSE(socket.Receive(data, 0));
  EXPECT_TRUE(data.empty());

  EXPECT_TRUE(socket.Create(true));
  EXPECT_TRUE(IsOpen(socket.Handle()));
}

TEST(NetSocketHandle, CreateOverAnOpenSocketLeavesTheOldOneOpen) {
  Connection c;
  const sockplat::Handle old = c.client.Handle();
  ASSERT_TRUE(c.client.Create(true));
  EXPECT_TRUE(IsOpen(c.client.Handle()));
  EXPECT_NE(c.client.Handle(), old);
  EXPECT_TRUE(IsOpen(old));
  NetSocket owner;  // takes the old socket so it is closed at the end
  owner.Handle(old);
  Bytes data;
  EXPECT_FALSE(c.server.Receive(data, 0));  // the peer is still there, just silent
  EXPECT_TRUE(data.empty());
}

TEST(NetSocketHandle, HandleWithAValueClosesTheOpenSocketFirst) {
  NetSocket socket;
  ASSERT_TRUE(socket.Create());
  const sockplat::Handle old = socket.Handle();
  EXPECT_EQ(socket.Handle(), old);  // without a value nothing changes
  EXPECT_TRUE(IsOpen(old));

  const int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GT(raw, 2);
  EXPECT_EQ(socket.Handle(static_cast<sockplat::Handle>(raw)), static_cast<sockplat::Handle>(raw));
  EXPECT_FALSE(IsOpen(old));

  // Handing back the socket already held keeps it open and owned.
  EXPECT_EQ(socket.Handle(static_cast<sockplat::Handle>(raw)), static_cast<sockplat::Handle>(raw));
  EXPECT_TRUE(IsOpen(static_cast<sockplat::Handle>(raw)));

  EXPECT_EQ(socket.Handle(0), 0u);
  EXPECT_FALSE(IsOpen(static_cast<sockplat::Handle>(raw)));
}

TEST(NetSocketHandle, HandlesAreAboveTheStandardStreamsAndCloseOnExec) {
  Connection c;
  NetSocket datagram;
  ASSERT_TRUE(datagram.Create(true));
  for (sockplat::Handle handle : {c.client.Handle(), c.server.Handle(), datagram.Handle()}) {
    EXPECT_GT(handle, 2u);
    EXPECT_EQ(::fcntl(static_cast<int>(handle), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
}

// Runs in a child with 0-2 closed: every way the class gets a handle must skip them.
int LowDescriptorFailures() {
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
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) failures |= 8;  // the low descriptor was not given back
  }
  return failures;
}

TEST(NetSocketHandle, NeverHandsOutDescriptorsZeroToTwo) {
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
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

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
    if (i % 7 == 0) socket.Handle(static_cast<sockplat::Handle>(::socket(AF_INET, SOCK_DGRAM, 0)));
    if (i % 100 == 0) {
      Connection c;
      ASSERT_TRUE(c.client.Send(Pattern(10)));
    }
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

// ---- Send and Receive ----

TEST(NetSocketTransfer, SendsAndReceivesBothWays) {
  Connection c;
  const Bytes request = TextToBytes("GET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(c.client.Send(request));
  Bytes got;
  ASSERT_TRUE(c.server.Receive(got, 5));
  EXPECT_EQ(got, request);

  const Bytes reply = Pattern(100);
  ASSERT_TRUE(c.server.Send(reply, 5));
  ASSERT_TRUE(c.client.Receive(got, 5));
  EXPECT_EQ(got, reply);
}

TEST(NetSocketTransfer, EmptySendSucceedsWithoutTouchingTheSocket) {
  NetSocket socket;
  sockplat::SetLastError(4242);
  EXPECT_TRUE(socket.Send(Bytes()));
  EXPECT_EQ(socket.LastError(), 4242);
}

TEST(NetSocketTransfer, WithoutASocketSendAndReceiveFail) {
  NetSocket none;
  EXPECT_FALSE(none.Send(Pattern(5), 1));
  EXPECT_EQ(none.LastError(), Code(SocketError::kNotSocket));
  Bytes data = Pattern(5);
  const auto start = Clock::now();
  EXPECT_FALSE(none.Receive(data, 1));
  EXPECT_EQ(none.LastError(), Code(SocketError::kNotSocket));
  EXPECT_TRUE(data.empty());
  EXPECT_LT(Since(start), milliseconds(500));  // never waits on descriptor 0
}

TEST(NetSocketTransfer, ReceiveAfterThePeerClosedFailsAtOnce) {
  Connection c;
  c.server.Close();
  Bytes data = Pattern(5);
  const auto start = Clock::now();
  EXPECT_FALSE(c.client.Receive(data, 5));
  EXPECT_LT(Since(start), milliseconds(2000));
  EXPECT_TRUE(data.empty());
}

TEST(NetSocketTransfer, ReceiveWithNothingToReadWaitsTheGivenTime) {
  struct Case {
    int waitSeconds;
    milliseconds atLeast;
    milliseconds below;
  };
  const Case cases[] = {{0, milliseconds(0), milliseconds(500)},
                        {-1, milliseconds(0), milliseconds(500)},  // never an endless wait
                        {1, milliseconds(1000), milliseconds(3000)}};
  Connection c;
  for (const Case& k : cases) {
    Bytes data = Pattern(5);
    const auto start = Clock::now();
    EXPECT_FALSE(c.client.Receive(data, k.waitSeconds));
    const milliseconds took = Since(start);
    EXPECT_GE(took, k.atLeast) << "wait " << k.waitSeconds;
    EXPECT_LT(took, k.below) << "wait " << k.waitSeconds;
    EXPECT_TRUE(data.empty());
  }
}

TEST(NetSocketTransfer, ReceiveHandsBackAtMost8191BytesPerCall) {
  Connection c;
  const Bytes sent = Pattern(10000);
  ASSERT_TRUE(c.server.Send(sent));
  const int fd = static_cast<int>(c.client.Handle());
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

TEST(NetSocketTransfer, LargeSendArrivesWhole) {
  Connection c;
  const Bytes sent = Pattern(4 * 1024 * 1024);
  Bytes received;
  std::thread reader([&] {
    Bytes piece;
    while (received.size() < sent.size() && c.server.Receive(piece, 5)) {
      received.insert(received.end(), piece.begin(), piece.end());
    }
  });
  EXPECT_TRUE(c.client.Send(sent));
  reader.join();
  EXPECT_TRUE(received == sent);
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
  const pthread_t waiter = ::pthread_self();
  std::thread signaller([&] {
    while (!done) {
      ::pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(milliseconds(20));  // pacing, not synchronisation
    }
  });
  Bytes data;
  const auto start = Clock::now();
  const bool received = c.client.Receive(data, 1);
  const milliseconds took = Since(start);
  ASSERT_TRUE(c.server.Send(Pattern(50)));
  const bool receivedLater = c.client.Receive(data, 5);
  done = true;
  signaller.join();
  ::sigaction(SIGUSR1, &saved, nullptr);

  EXPECT_FALSE(received);
  EXPECT_GE(took, milliseconds(1000));
  EXPECT_TRUE(receivedLater);
  EXPECT_EQ(data, Pattern(50));
}

TEST(NetSocketTransfer, WorksOnADescriptorAboveFdSetsize) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t wanted = FD_SETSIZE + 64;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
    GTEST_SKIP() << "the hard descriptor limit is below " << wanted;
  }
  SoftFileLimit raised(std::max<rlim_t>(limit.rlim_cur, wanted));
  ASSERT_TRUE(raised.Ok());

  Connection c;
  const int high = ::fcntl(static_cast<int>(c.client.Handle()), F_DUPFD_CLOEXEC, FD_SETSIZE + 10);
  ASSERT_GE(high, FD_SETSIZE);
  NetSocket client;
  client.Handle(static_cast<sockplat::Handle>(high));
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

// ---- Addresses, Bind, Connect, Accept ----

TEST(NetSocketAddress, NameWithoutAnAddressFailsWithInvalidArgument) {
  const Text host = "nohost.invalid";
  NetSocket stream, datagram;
  ASSERT_TRUE(stream.Create());
  ASSERT_TRUE(datagram.Create(true));
  const auto start = Clock::now();

  sockplat::SetLastError(Code(SocketError::kWouldBlock));
  EXPECT_FALSE(stream.Connect(host, 80));
  EXPECT_EQ(stream.LastError(), Code(SocketError::kInvalidArgument));

  sockplat::SetLastError(Code(SocketError::kWouldBlock));
  EXPECT_EQ(datagram.SendTo(Pattern(4), host, 80), 0);
  EXPECT_EQ(datagram.LastError(), Code(SocketError::kInvalidArgument));

  EXPECT_LT(Since(start), milliseconds(5000));
  Text address = "x";
  std::uint16_t port = 9;
  EXPECT_FALSE(stream.GetPeerAddress(address, port));  // nothing was connected
}

TEST(NetSocketAddress, BindTakesOnlyADottedAddress) {
  for (const char* text : {"localhost", "255.255.255.255", "", "127.0.0.1x"}) {
    NetSocket socket;
    ASSERT_TRUE(socket.Create());
    sockplat::SetLastError(0);
    EXPECT_FALSE(socket.Bind(0, text)) << text;
    EXPECT_EQ(socket.LastError(), Code(SocketError::kInvalidArgument)) << text;
    Text address;
    std::uint16_t port = 1;
    ASSERT_TRUE(socket.GetLocalAddress(address, port));
    EXPECT_EQ(port, 0) << text << ": nothing may be bound";
  }
}

TEST(NetSocketAddress, BindWithoutAnAddressTakesEveryLocalAddress) {
  NetSocket listener;
  ASSERT_TRUE(listener.Create());
  ASSERT_TRUE(listener.Bind(0));
  ASSERT_TRUE(listener.Listen());
  Text address;
  std::uint16_t port = 0;
  ASSERT_TRUE(listener.GetLocalAddress(address, port));
  EXPECT_EQ(address, "0.0.0.0");
  EXPECT_NE(port, 0);

  NetSocket client, server;
  ASSERT_TRUE(client.Create());
  ASSERT_TRUE(client.Connect("localhost", port));  // a name, looked up
  ASSERT_TRUE(listener.Accept(server));
  ASSERT_TRUE(server.GetLocalAddress(address, port));
  EXPECT_EQ(address, "127.0.0.1");
}

TEST(NetSocketAddress, PeerAndLocalAddressesOfAConnection) {
  Connection c;
  Text address;
  std::uint16_t port = 0;
  ASSERT_TRUE(c.client.GetPeerAddress(address, port));
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(port, c.listener.port);

  Text clientAddress;
  std::uint16_t clientPort = 0;
  ASSERT_TRUE(c.client.GetLocalAddress(clientAddress, clientPort));
  ASSERT_TRUE(c.server.GetPeerAddress(address, port));
  EXPECT_EQ(address, clientAddress);
  EXPECT_EQ(port, clientPort);
}

TEST(NetSocketAddress, FailedAddressQueriesClearTheOutArguments) {
  NetSocket unconnected, none;
  ASSERT_TRUE(unconnected.Create());
  struct Case {
    const char* name;
    NetSocket* socket;
    bool peer;
    int error;
  };
  const Case cases[] = {
      {"peer of an unconnected socket", &unconnected, true, Code(SocketError::kNotConnected)},
      {"peer without a socket", &none, true, Code(SocketError::kNotSocket)},
      {"local without a socket", &none, false, Code(SocketError::kNotSocket)}};
  for (const Case& k : cases) {
    Text address = "10.1.2.3";
    std::uint16_t port = 77;
    const bool ok =
        k.peer ? k.socket->GetPeerAddress(address, port) : k.socket->GetLocalAddress(address, port);
    EXPECT_FALSE(ok) << k.name;
    EXPECT_EQ(address, "") << k.name;
    EXPECT_EQ(port, 0) << k.name;
    EXPECT_EQ(k.socket->LastError(), k.error) << k.name;
  }
}

TEST(NetSocketConnect, RefusedConnectionFails) {
  const std::uint16_t port = ClosedPort();
  NetSocket socket;
  ASSERT_TRUE(socket.Create());
  EXPECT_FALSE(socket.Connect(kLoopback, port));
  EXPECT_EQ(socket.LastError(), Code(SocketError::kConnectionRefused));
  EXPECT_TRUE(IsOpen(socket.Handle()));  // a failed connect keeps the socket
}

TEST(NetSocketConnect, NonBlockingHandleWaitsForTheConnection) {
  Listener listener;
  const int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GT(raw, 2);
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

TEST(NetSocketAccept, AcceptClosesTheTargetsOpenSocketFirst) {
  Listener listener;
  NetSocket client, target;
  ASSERT_TRUE(client.Create());
  ASSERT_TRUE(client.Connect(kLoopback, listener.port));
  ASSERT_TRUE(target.Create());
  const sockplat::Handle old = target.Handle();
  ASSERT_TRUE(listener.socket.Accept(target));
  EXPECT_NE(target.Handle(), old);
  EXPECT_FALSE(IsOpen(old));
  ASSERT_TRUE(client.Send(Pattern(8)));
  Bytes data;
  ASSERT_TRUE(target.Receive(data, 5));
  EXPECT_EQ(data, Pattern(8));
}

TEST(NetSocketAccept, FailedAcceptLeavesTheTargetAsItWas) {
  NetSocket notListening, target;
  ASSERT_TRUE(notListening.Create());
  ASSERT_TRUE(target.Create());
  const sockplat::Handle held = target.Handle();
  EXPECT_FALSE(notListening.Accept(target));
  EXPECT_EQ(notListening.LastError(), Code(SocketError::kInvalidArgument));
  EXPECT_EQ(target.Handle(), held);
  EXPECT_TRUE(IsOpen(held));
}

// ---- Datagrams ----

TEST(NetSocketDatagram, RoundTripWithSenderAddress) {
  NetSocket a, b;
  Text address;
  std::uint16_t aPort = 0, bPort = 0;
  ASSERT_TRUE(a.Create(true));
  ASSERT_TRUE(a.Bind(0, kLoopback));
  ASSERT_TRUE(a.GetLocalAddress(address, aPort));
  ASSERT_TRUE(b.Create(true));
  ASSERT_TRUE(b.Bind(0, kLoopback));
  ASSERT_TRUE(b.GetLocalAddress(address, bPort));
  EXPECT_TRUE(b.EnableBroadcast());

  EXPECT_EQ(b.SendTo(Pattern(600), kLoopback, aPort), 600);
  Text from;
  std::uint16_t fromPort = 0;
  EXPECT_EQ(a.ReceiveFrom(from, fromPort, 5), Pattern(600));
  EXPECT_EQ(from, "127.0.0.1");
  EXPECT_EQ(fromPort, bPort);

  EXPECT_EQ(a.SendTo(TextToBytes("pong"), "localhost", fromPort), 4);
  EXPECT_EQ(b.ReceiveFrom(from, fromPort, 5), TextToBytes("pong"));
  EXPECT_EQ(fromPort, aPort);
}

TEST(NetSocketDatagram, ReceiveFromTimeOutLeavesAddressAndPort) {
  NetSocket socket;
  ASSERT_TRUE(socket.Create(true));
  ASSERT_TRUE(socket.Bind(0, kLoopback));
  Text address = "keep";
  std::uint16_t port = 1234;
  EXPECT_TRUE(socket.ReceiveFrom(address, port, 0).empty());
  EXPECT_EQ(address, "keep");
  EXPECT_EQ(port, 1234);
}

TEST(NetSocketDatagram, FailedReceiveFromClearsAddressAndPort) {
  NetSocket none;
  Text address = "keep";
  std::uint16_t port = 1234;
  EXPECT_TRUE(none.ReceiveFrom(address, port, 0).empty());
  EXPECT_EQ(address, "");
  EXPECT_EQ(port, 0);
  EXPECT_FALSE(none.EnableBroadcast());
  EXPECT_EQ(none.SendTo(Pattern(3), kLoopback, 9), sockplat::kFailed);
}

TEST(NetSocketLastError, IsKeptPerThread) {
  sockplat::SetLastError(0);
  int otherThread = 0;
  std::thread worker([&] {
    NetSocket socket;
    socket.Create();
    socket.Connect("nohost.invalid", 80);
    otherThread = socket.LastError();
  });
  worker.join();
  EXPECT_EQ(otherThread, Code(SocketError::kInvalidArgument));
  EXPECT_EQ(NetSocket().LastError(), 0);
}

}  // namespace
}  // namespace bf
