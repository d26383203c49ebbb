#pragma once
// A loopback TCP proxy that makes a near server look far: every byte is held for a fixed
// one-way delay in each direction, and a new connection carries nothing until one round
// trip has passed, as a TCP handshake would cost. For benchmarks only.

#include <chrono>
#include <cstdint>
#include <memory>

namespace bf {

class DelayProxy {
 public:
  // Forwards 127.0.0.1:Port() to 127.0.0.1:targetPort.
  DelayProxy(std::uint16_t targetPort, std::chrono::milliseconds roundTrip);
  ~DelayProxy();
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  std::uint16_t Port() const;
  // Connections accepted so far.
  int Connections() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace bf
