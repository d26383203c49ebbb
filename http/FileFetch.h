#pragma once
// One file as a fetch of a whole book needs it: redirects followed, transient failures
// retried with growing pauses, a cut body continued from its partial file, the Referer,
// User-Agent and cookies that servers expect. Each single exchange is RunTransfer's.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "base/CancelToken.h"
#include "base/Text.h"
#include "http/ConnectionSource.h"
#include "http/Cookies.h"
#include "http/FetchError.h"
#include "http/HttpConnection.h"
#include "http/HostHealth.h"
#include "http/HttpTransfer.h"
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

// What is this file's own; what every request of the run shares is in RequestSettings.
struct FileFetchOptions {
  Text localPath;
  Text referer;                         // empty: no Referer line
  const CancelToken* cancel = nullptr;  // no further attempt once cancelled
  // Give connections back open when the response left them fit for another request (for a
  // source that keeps them).
  bool keepConnection = false;
  std::int32_t flushThreshold = 0;  // as the exchange takes it
  // The validators of a complete copy held: the file is asked for only if it changed.
  Text ifModifiedSince;
  Text ifNoneMatch;
  // The bytes of the file held so far, as they arrive.
  std::function<void(std::int64_t)> onReceivedSize;
  Text baseFolder;
  // Told of every attempt; no attempt is made at a host it has given up.
  HostHealth* health = nullptr;
  // Asked before every request, each attempt and redirect hop, for the host's turn.
  RequestPacing* pacing = nullptr;
  // Above 0: this file may be no larger, whatever the run allows.
  std::int64_t maxFileSize = 0;
  // A partial file is this file's only when it came from this very address (the first one
  // asked, before redirects); else it is started over.
  bool sourceBound = false;
};

struct FileFetchResult {
  FetchError error = FetchError::kNone;
  int status = 0;  // the last response's status; 0 when none came
  Text finalUrl;   // where the last request went
  int attempts = 0;
  int redirects = 0;
  Text detail;  // the secure connection's reason, for a certificate problem
  bool notModified = false;  // a 304: the copy held is current
  int waitedSeconds = 0;     // as FileOutcome's
  Text lastModified;         // the validators the last response gave
  Text etag;

  bool Ok() const { return error == FetchError::kNone; }
};

FileFetchResult FetchFile(ConnectionSource& source, const Text& url,
                          const RequestSettings& settings, const FileFetchOptions& options);

// Whether a failed exchange may go better on another attempt.
bool IsTransient(FetchError error, int status);

// A Retry-After value, seconds or an HTTP date, as a wait from `now`; -1 when it is neither.
std::chrono::milliseconds RetryAfterWait(const Text& value,
                                         std::chrono::system_clock::time_point now);

}  // namespace bf
