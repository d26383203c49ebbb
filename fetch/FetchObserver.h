#pragma once
// What a fetch tells about its progress and how it ended. A front end shows it; a window whose
// fetch runs on other threads passes it through a queue to its own thread. Every call comes on
// the thread that runs the fetch.

#include <cstdint>

#include "base/Text.h"

namespace bf {

// Message-box flags, as the window system numbers them.
inline constexpr int kMessageIconError = 16;
inline constexpr int kMessageIconQuestion = 32;
inline constexpr int kMessageIconWarning = 48;
inline constexpr int kMessageIconInformation = 64;

// Where a fetched book can be opened from: its folder and, when it was written, its viewer
// page (index.html). Full paths.
struct FinishedBook {
  Text folder;
  Text viewer;
};

// How far a fetch on the engine's threads has come.
struct FetchProgress {
  int pagesDone = 0;       // page images finished, arrived or not
  int pagesFailed = 0;     // of them, the ones that did not arrive
  int pages = 0;           // page images to fetch; 0 until the page list is read
  std::int64_t bytes = 0;  // body bytes received in this run
  double seconds = 0;      // since the first file was asked for
  double pageSeconds = 0;  // since the first page image was asked for
};

// One page image finished: how many are done with it, of how many, its name, and why it did
// not arrive (empty when it did).
struct PageOutcome {
  int done = 0;
  int count = 0;
  Text name;
  bool fetched = false;
  Text reason = {};
  FetchProgress progress = {};  // with this page counted
};

class FetchObserver {
 public:
  virtual ~FetchObserver() = default;
  // Replaces the one-line status text.
  virtual void SetStatus(const Text& text) = 0;
  // After each page image.
  virtual void PageDone(const PageOutcome& /*page*/) {}
  // Something the run says once, on a line of its own (the pace it keeps with a server).
  virtual void Notice(const Text& /*text*/) {}
  // Now and then while files are under way, and once a file has finished.
  virtual void Progress(const FetchProgress& /*progress*/) {}
  // A server asked for fewer requests: its pace is now `perSecond` (texts::PaceLoweredText
  // says so). Once for each lowering.
  virtual void PaceLowered(const Text& /*host*/, double /*perSecond*/) {}
  // The message that ends a fetch (done, unfinished, an address or book folder that cannot be
  // used); flags as above. A window shows a modal box with one OK button and returns when it
  // is closed; a front end that reports from the FetchReport leaves it.
  virtual void ShowMessage(const Text& /*text*/, const Text& /*title*/, int /*flags*/) {}
  // The message that ends a fetch that made a book folder (done or unfinished): a window may
  // offer to open the book and its folder beside OK, which stays the default.
  virtual void ShowFinished(const Text& text, const Text& title, int flags,
                            const FinishedBook& /*book*/) {
    ShowMessage(text, title, flags);
  }
};

}  // namespace bf
