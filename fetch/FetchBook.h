#pragma once
// The book fetch on the download engine: the same plan, folders, status texts and messages
// as the sequential fetch, but the files travel on the engine's threads over persistent
// connections while the front end's own thread keeps handling its events. Every observer
// call and every window service runs on the calling thread.

#include <functional>

#include "fetch/FetchObserver.h"
#include "fetch/FetchReport.h"
#include "fetch/WindowServices.h"

namespace bf {

class LiveWindow : public FetchWindow {
 public:
  // Keeps the calling thread serving the front end (repaints, clicks) and runs `pump` on it
  // whenever Wake was called or a short while has passed, until `pump` returns true.
  virtual void Await(const std::function<bool()>& pump) = 0;
  // From any thread: `pump` should run soon.
  virtual void Wake() = 0;
  // `work` runs on a thread of its own while this one keeps serving the front end.
  void RunAside(const std::function<void()>& work) override;
};

// A cancel stops transfers under way, no new file starts, partial files stay.
FetchReport RunLiveBookFetch(LiveWindow& window, const FetchSettings& settings);

}  // namespace bf
