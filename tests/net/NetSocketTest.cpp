#include "net/NetSocket.h"

#include <gtest/gtest.h>

namespace {

const Text kLoopback = "127.0.0.1";

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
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

}  // namespace
