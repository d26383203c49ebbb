#pragma once
// What a run shows of its requests when asked to (the command line's --verbose): each request
// and response head, why an exchange failed, which protocol each new connection speaks, and
// when a host is slowed or given up. The layers below only report, from whichever thread
// works; the front end is the sink and decides what to show and how. RequestSettings carries
// it; none: nothing is reported.

#include <string_view>

#include "base/Text.h"
#include "http/FetchError.h"
#include "http/Url.h"

namespace bf {

enum class TraceProtocol { kHttp11, kHttp2 };

class RequestTrace {
 public:
  virtual ~RequestTrace() = default;
  // The head of a request as it went out, and of the final response as it came, each with
  // its empty line.
  virtual void Sent(const Url& url, std::string_view head) = 0;
  virtual void Received(const Url& url, std::string_view head) = 0;
  // An exchange that did not end well; detail is what the secure connection said, if anything.
  virtual void Failed(const Url& url, FetchError error, const Text& detail) = 0;
  // A new connection to a place (scheme, host and port) and what it speaks.
  virtual void Connected(const Text& place, TraceProtocol protocol) = 0;
  // The host asked for less (429, 503): this many files at once from now on.
  virtual void Slowed(const Text& place, int allowed) = 0;
  // No further request goes to the host this run, and why.
  virtual void GivenUp(const Text& place, FetchError why, int waitedSeconds) = 0;
};

}  // namespace bf
