#pragma once
// One file's request, built once by whoever asks for the file and read by const reference by
// every layer down to the exchange, and the one result that comes back up, filled by the
// layers in turn. What every request of a run shares is in RequestSettings instead.

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/CancelToken.h"
#include "base/Text.h"
#include "http/FetchError.h"
#include "http/HostHealth.h"
#include "http/RequestPacing.h"

namespace bf {

struct FileRequest {
  // The file's address: the first one asked, before redirects. It is kept beside the partial
  // file (see sourceBound).
  Text url;
  Text localPath;  // the file the body goes to, when no sink is given
  // The page the file is asked from; each request's Referer line is decided from it for the
  // address it goes to. Empty: no Referer line.
  Text referer;
  // The validators of a complete copy held: sent when no partial file is found, so the file
  // is asked for only if it changed. A 304 then leaves everything as it was.
  Text ifModifiedSince;
  Text ifNoneMatch;
  // When set, the folders from here down to the local file are reached without following a
  // symbolic link (when no sink is given).
  Text baseFolder;
  // Above 0: this file may be no larger, whatever the run allows.
  std::int64_t maxFileSize = 0;
  // A partial file is this file's only when it came from this very address (the first one
  // asked, before redirects); else it is started over (see PartialFile).
  bool sourceBound = false;
  std::int32_t flushThreshold = 0;  // bytes gathered before a write; 0 means 10240
  // Hand the connection back open when the response left it able to carry another request
  // (for a source that keeps them).
  bool keepConnection = false;
  // When set and cancelled, no further attempt is made and the body stops being read; its
  // partial file stays for the next run. Whoever cancels also wakes a receive that waits
  // (see the engine's pool).
  const CancelToken* cancel = nullptr;
  // Told of every attempt; no attempt is made at a host it has given up.
  HostHealth* health = nullptr;
  // Asked before every request, each attempt and redirect hop, for the host's turn.
  RequestPacing* pacing = nullptr;
  // Called where the sizes become known, with the file's total size (-1 while unknown) and
  // the bytes of it held so far.
  std::function<void(std::int64_t)> onTotalSize;
  std::function<void(std::int64_t)> onReceivedSize;
  // Ends at the response head: the total size is told, nothing is stored or removed.
  bool headerOnly = false;
  // A gzip or deflate body is decoded before it is stored; without this it is stored as sent.
  bool decodeContent = true;
  // Only an HTTP/1.1 answer is taken (the single-download call's rule); otherwise any
  // HTTP/1.x one, as every client takes them.
  bool http11Only = false;
};

// What one exchange says of its response; each exchange fills it anew.
struct ExchangeResult {
  FetchError error = FetchError::kNone;
  int status = 0;            // the response's status code; 0 when none was read
  Text detail;               // what the connection said about a failure to open, when anything
  bool notModified = false;  // a 304 to a conditional request: the caller's copy stands
  Text lastModified;         // the response's validators, when it gave them
  Text etag;
  Text location;    // the response's Location, when it named one
  Text retryAfter;  // the response's Retry-After, when it named one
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

  bool Ok() const { return error == FetchError::kNone; }
};

// A file's result: its last exchange's, and what the fetch and the engine add to it.
struct FileResult : ExchangeResult {
  Text finalUrl;  // where the last request went, after redirects
  int attempts = 0;
  int redirects = 0;
  // What went unanswered: this file's attempts that heard nothing, in all; for a host given
  // up, the host's failed attempts in a row from the first to the giving up.
  int waitedSeconds = 0;
};

}  // namespace bf
