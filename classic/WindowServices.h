#pragma once
// What the sequential book fetch needs from the window it runs in: the address box, the event
// points and the pause. Status and messages go to a FetchObserver, so the fetch itself is
// written once.

#include "base/Text.h"
#include "fetch/FetchObserver.h"

namespace bf {

class WindowServices {
 public:
  virtual ~WindowServices() = default;

  // The current text of the address box; every call reads it afresh.
  virtual Text ReadUrlBox() = 0;
  // Handles what is queued (clicks included, which may start a nested fetch or end the
  // program) and returns without waiting.
  virtual void ProcessPendingEvents() = 0;
  // Blocks the thread; the window does not react meanwhile.
  virtual void Pause(int milliseconds) = 0;
};

// A front end that is both: the tests' fake window.
class FetchWindow : public WindowServices, public FetchObserver {};

}  // namespace bf
