#pragma once
// One IPv4 socket handle and the operations on it. Results, never exceptions: the cause of
// a failure is the calling thread's last socket error, read through LastError().

#include <cstdint>

#include "base/Text.h"
#include "net/SocketPlatform.h"

namespace bf {

// How long a connect may take before the server counts as not answering.
inline constexpr int kConnectWaitSeconds = 15;

class NetSocket {
 public:
  NetSocket() = default;
  ~NetSocket();
  // A copy would close the same socket twice.
  NetSocket(const NetSocket&) = delete;
  NetSocket& operator=(const NetSocket&) = delete;

  // A socket held before is left open and forgotten: callers that want it gone Close first.
  bool Create(bool datagram = false);
  bool Bind(std::uint16_t port);                       // any local address
  bool Bind(std::uint16_t port, const Text& address);  // dotted address only
  bool Connect(const Text& host, std::uint16_t port);
  void Close();
  // Ends the connection without releasing the handle; another thread blocked on it wakes.
  bool Shutdown();
  bool Send(const Bytes& data, int waitSeconds = 15);
  // At most `most` bytes (the default: under 8 KiB, as the program always read).
  bool Receive(Bytes& data, int waitSeconds = 15, int most = 8191);
  bool Listen();
  sockplat::Handle Handle() const;
  sockplat::Handle Handle(sockplat::Handle newHandle);
  bool Accept(NetSocket& target);
  int SendTo(const Bytes& data, const Text& host, std::uint16_t port);
  Bytes ReceiveFrom(Text& address, std::uint16_t& port, int waitSeconds = 15);
  bool GetLocalAddress(Text& address, std::uint16_t& port);
  bool GetPeerAddress(Text& address, std::uint16_t& port);
  bool EnableBroadcast();
  int LastError() const;

 private:
  sockplat::Handle m_handle = 0;  // 0: no socket; sockplat::kNoHandle: a failed Create
};

}  // namespace bf
