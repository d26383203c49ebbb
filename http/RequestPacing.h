#pragma once
// Spacing of the requests of one run to each host: servers that block clients asking more
// than so many times in a while are asked no faster than the run allows, whichever fetch,
// worker or stream asks.

#include <chrono>

#include "base/CancelToken.h"
#include "http/Url.h"

namespace bf {

class RequestPacing {
 public:
  virtual ~RequestPacing() = default;
  // Before each request to the URL's host, before its connection is taken, returns when its
  // turn has come; false when the cancel token was set first. Nothing has been sent yet, so
  // the wait counts towards no timeout. Safe from any thread.
  virtual bool AwaitTurn(const Url& url, const CancelToken* cancel) = 0;
  // Right before the request goes, once its connection is open: returns when it is a whole
  // turn after the request sent there last, so requests that waited together for one
  // connection still leave apart.
  virtual bool AwaitSend(const Url& url, const CancelToken* cancel) = 0;
  // After each answer from the URL's host: its status and the pause it asked for (its
  // Retry-After; negative: none). True when the answer asked this run to slow down and the
  // host's pace was lowered for it. Safe from any thread.
  virtual bool Answered(const Url& /*url*/, int /*status*/, std::chrono::milliseconds /*pause*/) {
    return false;
  }
};

}  // namespace bf
