#pragma once
// The connection one download talks over. The real one is g_socket (SocketConnection); tests
// may put an in-memory one in its place to watch what the download does between receives.

#include <cstdint>

#include "base/Text.h"

enum class ReceiveOutcome {
  kData,    // one piece arrived
  kClosed,  // the peer closed the connection cleanly
  kSilent,  // nothing arrived within the wait
  kFailed,  // the connection broke (a reset, an error)
};

class HttpConnection {
 public:
  virtual ~HttpConnection() = default;
  // 0 when connected; otherwise the download's result for the step that failed
  // (kHttpCreateFailed, kHttpBindFailed or kHttpConnectFailed).
  virtual int Open(const Text& hostName, std::uint16_t port) = 0;
  // True only when every byte was sent.
  virtual bool Send(const Bytes& data) = 0;
  // Replaces `piece` with what one receive brought (empty unless kData).
  virtual ReceiveOutcome Receive(Bytes& piece, int waitSeconds) = 0;
  virtual void Close() = 0;
};
