#pragma once
// What both windows do with their two buttons: one fetch at a time; Start during a fetch
// stops it (the window stays, the status says it stopped); Exit, or closing the window, ends
// the program at once when no fetch runs, else as soon as the fetch under way has stopped
// (within a second).

#include "base/CancelToken.h"
#include "base/Text.h"
#include "fetch/EventLoop.h"
#include "fetch/FetchObserver.h"

namespace bf {

class WindowFetch {
 public:
  // Runs one whole book fetch of `address`, shown through `observer` while `loop` keeps the
  // window served; does nothing while a fetch runs. A fetch stopped by Stop ends with the
  // status 已停止 and no message; one stopped by Exit ends the program afterwards.
  void Start(const Text& address, FetchObserver& observer, EventLoop& loop,
             const Text& bookRoot);
  // The fetch under way stops within a second, its partial files kept for the next run.
  void Stop();
  // Exit: ends the program now, or once the fetch under way has stopped.
  void Exit();
  // The window is closing during a fetch: the fetch stops and the program ends after it.
  void StopAndExit();

  bool Fetching() const { return m_fetching; }
  // A stop or an exit was asked for: waits of the fetch under way end early.
  bool StopRequested() const { return m_stopRequested || m_exitRequested; }

 private:
  bool m_fetching = false;
  bool m_stopRequested = false;
  bool m_exitRequested = false;
  CancelToken* m_cancel = nullptr;  // the fetch under way's
};

}  // namespace bf
