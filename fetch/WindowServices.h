#pragma once
// What the sequential book fetch needs from the window it runs in: the address box, the
// event points, message boxes and the pause. The window program, the command-line front end
// and the tests each supply their own, so the fetch itself is written once.

#include <functional>

#include "fetch/FetchObserver.h"
#include "base/Text.h"

namespace bf {

// Message-box flags, as the window system numbers them.
inline constexpr int kMessageIconError = 16;
inline constexpr int kMessageIconQuestion = 32;
inline constexpr int kMessageIconWarning = 48;
inline constexpr int kMessageIconInformation = 64;

class WindowServices {
 public:
  virtual ~WindowServices() = default;

  // The current text of the address box; every call reads it afresh.
  virtual Text ReadUrlBox() = 0;
  // Handles what is queued (clicks included, which may start a nested fetch or end the
  // program) and returns without waiting.
  virtual void ProcessPendingEvents() = 0;
  // A modal message box with one OK button; returns when it is closed.
  virtual void ShowMessage(const Text& text, const Text& title, int flags) = 0;
  // Blocks the thread; the window does not react meanwhile.
  virtual void Pause(int milliseconds) = 0;
  // Runs `work` and returns when it is done. A front end that stays live while it waits runs
  // it on a thread of its own.
  virtual void RunAside(const std::function<void()>& work) { work(); }
};

// A front end that is both: the window, the command line, the tests' fake window.
class FetchWindow : public WindowServices, public FetchObserver {};

}  // namespace bf
