#pragma once
// What both windows do with their two buttons: one fetch at a time; Exit, or closing the
// window, ends the program at once when no fetch runs, else as soon as the fetch under way
// has stopped (within a second).

#include "base/CancelToken.h"
#include "base/Text.h"
#include "fetch/EventLoop.h"
#include "fetch/FetchObserver.h"

namespace bf {

class WindowFetch {
 public:
  // Runs one whole book fetch of `address`, shown through `observer` while `loop` keeps the
  // window served; does nothing while a fetch runs. Ends the program afterwards when Exit
  // came meanwhile.
  void Start(const Text& address, FetchObserver& observer, EventLoop& loop,
             const Text& bookRoot);
  // Exit: ends the program now, or once the fetch under way has stopped.
  void Exit();
  // The window is closing during a fetch: the fetch stops and the program ends after it.
  void StopAndExit();

  bool Fetching() const { return m_fetching; }
  bool StopRequested() const { return m_exitRequested; }

 private:
  bool m_fetching = false;
  bool m_exitRequested = false;
  CancelToken* m_cancel = nullptr;  // the fetch under way's
};

}  // namespace bf
