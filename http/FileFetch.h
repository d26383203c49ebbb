#pragma once
// One file as a fetch of a whole book needs it: redirects followed, transient failures
// retried with growing pauses, a cut body continued from its partial file, the Referer,
// User-Agent and cookies that servers expect. Each single request is one exchange (Exchange).

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "base/CancelToken.h"
#include "base/Text.h"
#include "http/ConnectionSource.h"
#include "http/Cookies.h"
#include "http/Exchange.h"
#include "http/FetchError.h"
#include "http/FileRequest.h"
#include "http/HostHealth.h"
#include "http/HttpConnection.h"
#include "http/RequestPacing.h"
#include "http/RequestSettings.h"
#include "http/Url.h"

namespace bf {

// A connection of the URL's scheme, plain or TLS, over a socket of its own.
std::unique_ptr<HttpConnection> MakeConnection(const Url& url,
                                               int connectWaitSeconds = kConnectWaitSeconds);

// A fresh connection for every request, closed when it is given back.
class FreshConnectionSource : public ConnectionSource {
 public:
  explicit FreshConnectionSource(int connectWaitSeconds = kConnectWaitSeconds)
      : m_connectWait(connectWaitSeconds) {}
  HttpConnection& Acquire(const Url& url) override;
  void Release(HttpConnection& connection, bool keepOpen) override;

 private:
  const int m_connectWait;
  std::unique_ptr<HttpConnection> m_current;
};

inline constexpr int kMaxRedirects = 5;

// The file at request.url, into request.localPath.
FileResult FetchFile(ConnectionSource& source, const FileRequest& request,
                     const RequestSettings& settings);
// The same file asked first at `url`, an address that stands in for the request's own: its
// answer is the file's, and a partial file kept is kept as coming from `url`.
FileResult FetchFile(ConnectionSource& source, const Text& url, const FileRequest& request,
                     const RequestSettings& settings);

// Whether a failed exchange may go better on another attempt.
bool IsTransient(FetchError error, int status);

// A Retry-After value, seconds or an HTTP date, as a wait from `now`; -1 when it is neither.
std::chrono::milliseconds RetryAfterWait(const Text& value,
                                         std::chrono::system_clock::time_point now);

}  // namespace bf
