#pragma once
// One exchange: a GET over a connection, the body into a local file (through its resumable
// ".tmp" partial file) or into a sink the caller gives. The single-download call is a thin
// adapter over it.

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/CancelToken.h"
#include "base/Text.h"
#include "http/BodySink.h"
#include "http/FetchError.h"
#include "http/HttpConnection.h"
#include "http/HttpRequest.h"
#include "http/RequestSettings.h"
#include "http/Url.h"

namespace bf {

struct TransferOptions {
  Text localPath;                   // the file the body goes to, when no sink is given
  std::int32_t flushThreshold = 0;  // bytes gathered before a write; 0 means 10240
  // Ends at the response head: the total size is told, nothing is stored or removed.
  bool headerOnly = false;
  Text cookie;   // this exchange's Cookie line, when set
  Text referer;  // this exchange's Referer line, when set
  // Hand the connection back open when the response left it able to carry another request.
  bool keepConnection = false;
  // A body that stopped early leaves its partial file for a retry to continue, instead of
  // deleting what came.
  bool keepCutPartial = false;
  // Sent when no partial file is found: the file is asked for only if it changed since the
  // copy the caller holds. A 304 then leaves everything as it was.
  Text ifModifiedSince;
  Text ifNoneMatch;
  // When set and cancelled, the body stops being read and its partial file stays for the
  // next run. Whoever cancels also wakes a receive that waits (see the engine's pool).
  const CancelToken* cancel = nullptr;
  // Called where the sizes become known, with the file's total size (-1 while unknown) and
  // the bytes of it held so far.
  std::function<void(std::int64_t)> onTotalSize;
  std::function<void(std::int64_t)> onReceivedSize;
  // A gzip or deflate body is decoded before it is stored; without this it is stored as sent.
  bool decodeContent = true;
  // A 204 fails with its status instead of being stored as an empty file: it brought none.
  bool refuseNoContent = false;
  // When set, the folders from here down to the local file are reached without following a
  // symbolic link (when no sink is given).
  Text baseFolder;
  // Above 0: this file may be no larger, whatever the run allows.
  std::int64_t maxFileSize = 0;
  // The address the file comes from, kept beside its partial file (redirects aside); with
  // sourceBound, a partial file kept from another address is started over (see PartialFile).
  Text source;
  bool sourceBound = false;
  // Only an HTTP/1.1 answer is taken (the single-download call's rule); otherwise any
  // HTTP/1.x one, as every client takes them.
  bool http11Only = false;
  // Called once the connection is open, right before the request goes out: the host's turn
  // (no clock of the exchange runs yet). False: nothing is sent, and the exchange ends
  // with kCancelled.
  std::function<bool()> awaitTurn;
};

struct TransferResult {
  FetchError error = FetchError::kNone;
  int status = 0;   // the response's status code; 0 when none was read
  Text location;    // the response's Location, when it named one
  Text retryAfter;  // the response's Retry-After, when it named one
  Text detail;      // what the connection said about a failure to open, when anything
  bool connectionKept = false;
  bool answered = false;  // some byte of a response came; before that a retry is safe
  // The server never began an answer (a stream it refused or left unprocessed, a kept
  // connection it had closed): the request may go again unchanged, and that is no retry.
  bool unbegun = false;
  // The connection had carried an answer before: one it ends is a server's churn, not a
  // server that answers nothing.
  bool connectionServed = false;
  // How long it waited for its turn (awaitTurn): no time of the server's.
  std::chrono::steady_clock::duration turnWait{};
  bool notModified = false;  // a 304 to a conditional request: the caller's copy stands
  Text lastModified;         // the response's validators, when it gave them
  Text etag;

  bool Ok() const { return error == FetchError::kNone; }
};

// The User-Agent, the receive wait and the limits come from `settings`; the rest of the
// exchange from `options`. The body goes to options.localPath through its partial file.
TransferResult RunTransfer(HttpConnection& connection, const Url& url,
                           const RequestSettings& settings, const TransferOptions& options);
// The same exchange with the body into `sink`.
TransferResult RunTransfer(HttpConnection& connection, const Url& url,
                           const RequestSettings& settings, const TransferOptions& options,
                           BodySink& sink);

}  // namespace bf
