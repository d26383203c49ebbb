#pragma once
// One file of a book, fetched over a connection from the pool: the engine's only call into
// the HTTP layer, so the per-file fetch can change in one place.

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "base/CancelToken.h"
#include "base/Text.h"
#include "http/ConnectionSource.h"
#include "http/FetchError.h"
#include "http/FileFetch.h"
#include "http/FileRequest.h"
#include "http/RequestSettings.h"
#include "http/SocketConnection.h"

namespace bf {

class ValidatorStore;

// A file of a batch: its request (the address, the local path, the Referer, the size
// allowed, whether the name is bound to the address), built by whoever names the file, and
// what only the engine reads. The engine completes the request (validators, cancel, pace,
// the host's health) and hands it down as it is.
struct FileJob {
  FileJob() = default;
  FileJob(Text url, Text name, Text localPath) : name(std::move(name)) {
    request.url = std::move(url);
    request.localPath = std::move(localPath);
  }

  // request.sourceBound: the name is a place in the book, not the address: a copy, a partial
  // file or validators held under it count only when they came from this very address.
  FileRequest request;
  Text name;           // below the book folder; also the key of its validators
  bool image = false;  // a page image: a file that is no image does not keep its name
  // Asked when the request's address answers 404; its answer is the file's (kept under that
  // address's validators).
  Text fallbackUrl{};
  // Kept only until it is used (a tile, joined into its page): fetched whole, no validators
  // asked with or kept.
  bool transient = false;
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

// The file's result; the image check may fail a file its fetch found whole.
FileResult FetchFileJob(ConnectionSource& connections, FileJob job, const RequestSettings& settings,
                        const FileJobContext& context);

}  // namespace bf
