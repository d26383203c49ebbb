#pragma once
// The connection one exchange talks over. Whoever makes it owns it: the exchange opens it
// when it is not open, and closes it unless asked to hand it back open for the next request.
// Tests put an in-memory one in its place to watch what the exchange does between receives.

#include "base/Text.h"
#include "http/FetchError.h"
#include "http/Url.h"

namespace bf {

enum class ReceiveOutcome {
  kData,    // one piece arrived
  kClosed,  // the peer closed the connection cleanly
  kSilent,  // nothing arrived within the wait
  kFailed,  // the connection broke (a reset, an error)
};

class HttpConnection {
 public:
  virtual ~HttpConnection() = default;
  // Connects to the URL's host and port; kNone when connected.
  virtual FetchError Open(const Url& url) = 0;
  virtual bool IsOpen() const = 0;
  // True only when every byte was sent.
  virtual bool Send(const Bytes& data) = 0;
  // Replaces `piece` with what one receive brought (empty unless kData).
  virtual ReceiveOutcome Receive(Bytes& piece, int waitSeconds) = 0;
  virtual void Close() = 0;
  // Why the last Open failed, in the words of the layer that knows (a certificate's
  // problem); empty when there is nothing to add to the error.
  virtual Text FailureDetail() const { return {}; }
};

}  // namespace bf
