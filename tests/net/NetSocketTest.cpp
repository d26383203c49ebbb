// NetSocket over loopback through nothing but the socket layer, so it builds on every OS.

#include <gtest/gtest.h>

#include <thread>

#include "net/NetSocket.h"
#include "tests/net/NetTestSupport.h"

namespace bf::nettest {
namespace {

// ---- The handle's states ----

TEST(NetSocketHandle, NoSocketUntilCreatedAndAfterClose) {
  // A socket never created reports handle 0, not the kNoHandle that a failed Create leaves, and
  // Close on it is harmless.
  NetSocket socket;
  EXPECT_EQ(socket.Handle(), 0u);
  socket.Close();
  EXPECT_EQ(socket.Handle(), 0u);

  ASSERT_TRUE(socket.Create());
  const sockplat::Handle open = socket.Handle();
  EXPECT_NE(open, 0u);
  EXPECT_NE(open, sockplat::kNoHandle);
  EXPECT_TRUE(IsOpen(open));

  // Close releases the descriptor and returns the handle to 0; a second Close changes nothing.
  socket.Close();
  EXPECT_EQ(socket.Handle(), 0u);
  EXPECT_FALSE(IsOpen(open));
  socket.Close();
  EXPECT_EQ(socket.Handle(), 0u);
}

// Create on a socket that is already open makes a new socket and forgets the old one without
// closing it, so the connection stays up.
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

// The planted 4242 survives, which shows that an empty Send makes no system call, even on a socket
// never created.
TEST(NetSocketTransfer, EmptySendSucceedsWithoutTouchingTheSocket) {
  NetSocket socket;
  sockplat::SetLastError(4242);
  EXPECT_TRUE(socket.Send(Bytes()));
  EXPECT_EQ(socket.LastError(), 4242);
}

TEST(NetSocketTransfer, WithoutASocketSendAndReceiveFail) {
  // With no socket, both Send and Receive fail with kNotSocket, and Receive also empties the
  // buffer.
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

// After the peer closes, the client reads end of stream; Receive must report this as a failure
// long before its 5-second wait ends.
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
  // A single connection serves every case; nothing is ever sent, so each Receive has nothing to
  // read.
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

// A cancel from another thread must not wait out the receive wait.
TEST(NetSocketTransfer, ShutdownFromAnotherThreadEndsAWaitingReceive) {
  Connection c;
  Bytes data = Pattern(5);
  // Starts true, so the false checked later can only be Receive's own result.
  bool received = true;
  const auto start = Clock::now();
  std::thread waiting([&] { received = c.client.Receive(data, 10); });
  // Nothing outside shows when the receive has begun waiting; this is long enough for it.
  std::this_thread::sleep_for(milliseconds(200));
  // Shutdown, called on the same object from this thread, must end the 10-second wait; the whole
  // test must take under 3 seconds.
  EXPECT_TRUE(c.client.Shutdown());
  waiting.join();
  EXPECT_LT(Since(start), milliseconds(3000));
  EXPECT_FALSE(received);
  EXPECT_TRUE(data.empty());
}

TEST(NetSocketTransfer, LargeSendArrivesWhole) {
  Connection c;
  // 4 MiB is more than the socket buffers take at once, so Send must keep writing while the reader
  // drains; the reader stops once it has everything or a Receive fails.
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
  // Compared with EXPECT_TRUE so that a mismatch does not print 4 MiB of bytes.
  EXPECT_TRUE(received == sent);
}

// ---- Addresses, Bind, Connect, Accept ----

// A name no lookup can ask a server about: its first label is longer than DNS allows, so the
// system's resolver refuses it without sending a query.
const Text kNameWithoutAddress = Text(64, 'a') + ".invalid";

// Connect and SendTo must both turn the failed lookup into kInvalidArgument; the kWouldBlock
// planted before each shows that the error is set, not left over.
TEST(NetSocketAddress, NameWithoutAnAddressFailsWithInvalidArgument) {
  const Text host = kNameWithoutAddress;
  NetSocket stream, datagram;
  ASSERT_TRUE(stream.Create());
  ASSERT_TRUE(datagram.Create(true));
  const auto start = Clock::now();

  sockplat::SetLastError(Code(SocketError::kWouldBlock));
  EXPECT_FALSE(stream.Connect(host, 80));
  EXPECT_EQ(stream.LastError(), Code(SocketError::kInvalidArgument));

  sockplat::SetLastError(Code(SocketError::kWouldBlock));
  // A failed lookup makes SendTo return 0 bytes, unlike the kFailed it returns when there is no
  // socket.
  EXPECT_EQ(datagram.SendTo(Pattern(4), host, 80), 0);
  EXPECT_EQ(datagram.LastError(), Code(SocketError::kInvalidArgument));

  EXPECT_LT(Since(start), milliseconds(5000));
  Text address = "x";
  std::uint16_t port = 9;
  EXPECT_FALSE(stream.GetPeerAddress(address, port));  // nothing was connected
}

TEST(NetSocketAddress, BindTakesOnlyADottedAddress) {
  // A name, the broadcast address, an empty string and trailing text are each refused with
  // kInvalidArgument, set over the 0 planted before.
  for (const char* text : {"localhost", "255.255.255.255", "", "127.0.0.1x"}) {
    NetSocket socket;
    ASSERT_TRUE(socket.Create());
    sockplat::SetLastError(0);
    EXPECT_FALSE(socket.Bind(0, text)) << text;
    EXPECT_EQ(socket.LastError(), Code(SocketError::kInvalidArgument)) << text;
    // Nothing was bound, so a proper bind still works. (Asking for the local address would
    // not tell: Windows refuses it for an unbound socket.)
    EXPECT_TRUE(socket.Bind(0, kLoopback)) << text << ": nothing may be bound";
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
  ASSERT_TRUE(client.Connect(kLoopback, port));
  ASSERT_TRUE(listener.Accept(server));
  ASSERT_TRUE(server.GetLocalAddress(address, port));
  EXPECT_EQ(address, "127.0.0.1");
}

TEST(NetSocketAddress, PeerAndLocalAddressesOfAConnection) {
  Connection c;
  Text address;
  std::uint16_t port = 0;
  // The client's peer is the listener's port, and the server's view of the client matches the
  // client's own local address and port.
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

// Accepting into a target that already holds a socket closes that socket, and the target takes
// over the accepted connection.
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

// Accept on a socket that never listened fails with kInvalidArgument, and the target keeps its
// open socket.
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
  // Two loopback datagram sockets on ports the system picks; ReceiveFrom returns the payload and
  // fills in the sender's address and port, which the reply then goes to.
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

  EXPECT_EQ(a.SendTo(TextToBytes("pong"), kLoopback, fromPort), 4);
  EXPECT_EQ(b.ReceiveFrom(from, fromPort, 5), TextToBytes("pong"));
  EXPECT_EQ(fromPort, aPort);
}

// A zero wait with nothing queued returns empty and leaves the out arguments as they were, unlike
// a failure, which clears them.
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
  // Without a socket, ReceiveFrom clears the out arguments, EnableBroadcast fails and SendTo
  // returns kFailed.
  EXPECT_TRUE(none.ReceiveFrom(address, port, 0).empty());
  EXPECT_EQ(address, "");
  EXPECT_EQ(port, 0);
  EXPECT_FALSE(none.EnableBroadcast());
  EXPECT_EQ(none.SendTo(Pattern(3), kLoopback, 9), sockplat::kFailed);
}

TEST(NetSocketLastError, IsKeptPerThread) {
  // The worker's failed lookup shows up only on the worker; a new NetSocket here still reads the 0
  // set on this thread, so LastError reads the state of the calling thread, not of the object.
  sockplat::SetLastError(0);
  int otherThread = 0;
  std::thread worker([&] {
    NetSocket socket;
    socket.Create();
    socket.Connect(kNameWithoutAddress, 80);
    otherThread = socket.LastError();
  });
  worker.join();
  EXPECT_EQ(otherThread, Code(SocketError::kInvalidArgument));
  EXPECT_EQ(NetSocket().LastError(), 0);
}

}  // namespace
}  // namespace bf::nettest
