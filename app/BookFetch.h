#pragma once
// The book fetch: from the address in the URL box, copy one online page-flipping book (start
// page, six fixed files, every page image its page list names) into a local book folder,
// one file after another on the calling thread, with the window's event points between.

#include <chrono>
#include <optional>
#include <vector>

#include "app/WindowServices.h"
#include "base/CancelToken.h"
#include "base/FileLock.h"
#include "base/Text.h"
#include "book/BookLayout.h"
#include "book/BookPlan.h"
#include "http/Cookies.h"
#include "http/FetchError.h"
#include "reader/Reader.h"
#include "http/FileFetch.h"

namespace bf {

struct FetchSettings {
  // The folder that holds the book folder; empty means the current directory.
  Text bookRoot;
  // When set and cancelled, no further file is requested and the reader file under way is
  // given up.
  const CancelToken* cancel = nullptr;
  // Reader files written into the book folder after the pages (none unless asked for).
  ReaderFormats reader{false, false, false};
  // The Referer of every file after the start page; unset: the start page's address,
  // empty: none.
  std::optional<Text> referer;
  Text userAgent;               // empty: the request layouts' own
  std::vector<Cookie> cookies;  // each sent only where it matches
  RetryPolicy retry;
  TransferLimits limits;
  // How long a run waits for another run on the same book to finish before it gives up.
  std::chrono::milliseconds bookLockWait{3000};
};

struct FetchFailure {
  Text name;                             // relative to the book folder, e.g. "pages/3.jpg"
  Text url;                              // empty when the name was refused before any request
  Text reason;                           // short, for people
  FetchError error = FetchError::kNone;  // kNone when refused before any request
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
  std::optional<ReaderReport> reader;  // when reader files were asked for and written

  // Why the book folder could not be used (taken by another run, not writable); nothing was
  // requested. Empty when it could.
  Text folderProblem;
  bool Complete() const {
    return !addressUnusable && !cancelled && failures.empty() && folderProblem.empty();
  }
};

// Steps every fetch driver shares. The report's base URL and book folder from the layout's
// plan; for an address that cannot name a book, says so and returns false.
bool StartReport(WindowServices& window, FetchObserver& observer, const FetchSettings& settings,
                 const BookLayout& layout, FetchReport& report);
// Makes the book folder and the layout's subfolders and takes the run's lock on it (waiting a
// moment for another run to end). When it cannot, says why once and returns false: nothing
// is to be requested.
bool PrepareBookFolder(WindowServices& window, FetchObserver& observer,
                       const FetchSettings& settings, const BookLayout& layout,
                       FetchReport& report, FileLock& lock);
// The status text of a stage, and the reason given for a file not asked for.
const char* StageStatusText(StageStatus status);
const char* RefusalText(FileRefusal refusal);
// Adds what reading the stage before found to the report's failures.
void RecordFindings(FetchReport& report, const Stage& stage);
// The reader files, then the last status text and message.
void FinishBookFetch(WindowServices& window, FetchObserver& observer,
                     const FetchSettings& settings, FetchReport& report);

// Runs one fetch on the calling thread.
FetchReport RunBookFetch(WindowServices& window, FetchObserver& observer,
                         const FetchSettings& settings = {});
inline FetchReport RunBookFetch(FetchWindow& window, const FetchSettings& settings = {}) {
  return RunBookFetch(window, window, settings);
}

}  // namespace bf
