#pragma once
// Where a per-file fetch gets its connection: one for the URL's scheme, host and port, handed
// back when the exchange is over, open when it may carry the next request.

#include "http/HttpConnection.h"
#include "http/Url.h"

namespace bf {

class ConnectionSource {
 public:
  virtual ~ConnectionSource() = default;
  virtual HttpConnection& Acquire(const Url& url) = 0;
  // keepOpen: the response left the connection fit for another request.
  virtual void Release(HttpConnection& connection, bool keepOpen) = 0;
};

}  // namespace bf
