#pragma once
// What a book fetch is told (its settings) and what it tells back (its report).

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/CancelToken.h"
#include "base/Text.h"
#include "book/BookEntry.h"
#include "book/PageRange.h"
#include "http/FetchError.h"
#include "http/FileFetch.h"
#include "http/RequestSettings.h"
#include "reader/Reader.h"

namespace bf {

// The parallel connections of a fetch: the default, and the most it opens.
inline constexpr int kDefaultFetchConnections = 6;
inline constexpr int kMaxFetchConnections = 16;

struct FetchSettings {
  // The folder that holds the book folder; empty means the current directory.
  Text bookRoot;
  // When set and cancelled, no further file is requested and the reader file under way is
  // given up.
  const CancelToken* cancel = nullptr;
  // Reader files written into the book folder after the pages (none unless asked for).
  ReaderFormats reader{false, false, false};
  // What every request of the run shares, read by each layer down to the exchange.
  RequestSettings requests;
  // How long a run waits for another run on the same book to finish before it gives up.
  std::chrono::milliseconds bookLockWait{3000};
  // Files at once from a server, 1 to kMaxFetchConnections, whatever the protocol (the
  // engine's fetch only); unset: kDefaultFetchConnections over HTTP/1.1, and every stream
  // an HTTP/2 connection carries.
  std::optional<int> connections;
  // The pages fetched (none: all of them); the others stay as they are in the book folder, and
  // the reader files hold the pages the folder has.
  std::optional<PageRange> pages;
  // At most this many pixels on a page's longer side, where the server can give it (IIIF);
  // 0: the largest it gives.
  std::int64_t longestSide = 0;
};

struct FetchFailure {
  Text name;                             // relative to the book folder, e.g. "pages/3.jpg"
  Text url;                              // empty when the name was refused before any request
  Text reason;                           // short, for people
  FetchError error = FetchError::kNone;  // kNone when refused before any request
};

// The whole book as far as the run listed it, counted by the engine's fetch.
struct FetchTally {
  int filesListed = 0;      // every file of the stages reached, refused names too
  int filesUnchanged = 0;   // of filesFetched: asked for and found current, nothing came
  bool stagesLeft = false;  // stopped before the last stage listed its files (the pages)
  int pages = 0;            // page images the list names
  int pagesArrived = 0;
  std::int64_t bytes = 0;  // body bytes received
  double seconds = 0;      // from the first request to the end of the last stage

  // Every file listed was asked for and found current.
  bool NothingChanged() const {
    return filesListed > 0 && filesUnchanged == filesListed && !stagesLeft;
  }
};

struct FetchReport {
  bool addressUnusable = false;  // nothing was created or downloaded
  Text addressProblem;           // why, when addressUnusable
  Text baseUrl;
  Text bookFolder;         // the local path of the book folder, root included
  int filesRequested = 0;  // start page, fixed files and page names, refused ones too
  int filesFetched = 0;
  bool cancelled = false;  // stopped before every file was requested, or in the reader files
  std::vector<FetchFailure> failures;
  // Files fetched all the same that something is to be said of (an image smaller than its
  // page); error is always kNone.
  std::vector<FetchFailure> notes;
  std::optional<ReaderReport> reader;  // when reader files were asked for and written
  // The engine's fetch counts the whole book; the sequential one does not.
  std::optional<FetchTally> tally;

  // Why the book folder could not be used (taken by another run, not writable); nothing was
  // requested. Empty when it could.
  Text folderProblem;
  // Why the run ended before its end (memory ran out); empty when it did not.
  Text runProblem;
  // The page showed several books: the one to fetch is the user's to pick (addressUnusable).
  std::vector<ManifestLink> choices;
  // A collection: one report per book, in order (bookFolder is the collection's folder).
  std::vector<FetchReport> volumes;
  Text title;  // the collection's
  // Why the pages asked for (--pages) name no page of the book; nothing more was fetched.
  Text rangeProblem;
  bool Complete() const {
    for (const FetchReport& volume : volumes) {
      if (!volume.Complete()) return false;
    }
    return !addressUnusable && !cancelled && failures.empty() && folderProblem.empty() &&
           runProblem.empty() && rangeProblem.empty();
  }
};

}  // namespace bf
