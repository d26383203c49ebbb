#pragma once
// One file of a book, fetched over a connection from the pool: the engine's only call into
// the HTTP layer, so the per-file fetch can change in one place.

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/CancelToken.h"
#include "base/Text.h"
#include "http/ConnectionSource.h"
#include "http/FetchError.h"
#include "http/FileFetch.h"
#include "http/RequestSettings.h"
#include "http/SocketConnection.h"

namespace bf {

class ValidatorStore;

struct FileJob {
  Text url;
  Text name;  // below the book folder; also the key of its validators
  Text localPath;
  Text referer{};      // empty: none
  bool image = false;  // a page image: a file that is no image does not keep its name
  // The name is a place in the book, not the address: a copy, a partial file or validators
  // held under it count only when they came from this very address.
  bool addressBound = false;
  // Above 0: the file may be no larger, whatever the run allows.
  std::int64_t maxFileSize = 0;
  // Asked when `url` answers 404; its answer is the file's (kept under `url`'s validators).
  Text fallbackUrl{};
  // Kept only until it is used (a tile, joined into its page): fetched whole, no validators
  // asked with or kept.
  bool transient = false;
};

struct FileOutcome {
  FetchError error = FetchError::kNone;
  Text detail;               // the secure connection's reason, for a certificate problem
  int status = 0;            // the last response's status, 0 when none came
  bool notModified = false;  // the copy held was current (a 304)
  // What went unanswered: this file's attempts that heard nothing, in all; for a host given
  // up, the host's failed attempts in a row from the first to the giving up.
  int waitedSeconds = 0;
  Text finalUrl;  // where the last request went, after redirects
  bool Ok() const { return error == FetchError::kNone; }
};

// What the engine's worker lends the fetch of each file; the run's request settings come
// beside it.
struct FileJobContext {
  const CancelToken* cancel = nullptr;
  ValidatorStore* validators = nullptr;  // none: every file is fetched whole
  // Told of every attempt; a host it has given up is not asked (none: every file is tried).
  HostHealth* health = nullptr;
  // Gives each request its host's turn (none: requests go at once).
  RequestPacing* pacing = nullptr;
  // Body bytes as they arrive, from the worker's thread.
  std::function<void(std::int64_t)> onBytes;
};

FileOutcome FetchFileJob(ConnectionSource& connections, const FileJob& job,
                         const RequestSettings& settings, const FileJobContext& context);

}  // namespace bf
