#pragma once
// Loopback fixtures shared by the portable and the platform socket tests.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "net/NetSocket.h"
#include "net/SocketPlatform.h"

namespace bf::nettest {

using Clock = std::chrono::steady_clock;
using sockplat::Code;
using sockplat::SocketError;
using std::chrono::milliseconds;

inline const Text kLoopback = "127.0.0.1";

inline Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

// Asked through the socket layer so the check works on every OS: a closed handle is no
// socket, while an open one answers (an unbound one may answer with another error).
inline bool IsOpen(sockplat::Handle handle) {
  sockplat::Address unused;
  return sockplat::GetSockName(handle, &unused) == 0 ||
         sockplat::GetLastError() != Code(SocketError::kNotSocket);
}

inline milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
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
inline std::uint16_t ClosedPort() {
  Listener listener;
  return listener.port;
}

}  // namespace bf::nettest
