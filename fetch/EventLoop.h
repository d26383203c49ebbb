#pragma once
// What a window lends a fetch so that its event loop keeps turning (repaints, clicks) while
// the fetch waits. Only windows have one: without, a fetch waits on its own thread and does
// not pause.

#include <functional>

namespace bf {

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Keeps the calling thread serving the window and runs `pump` on it whenever Wake was
  // called or a short while has passed, until `pump` returns true.
  virtual void Await(const std::function<bool()>& pump) = 0;
  // From any thread: `pump` should run soon.
  virtual void Wake() = 0;
  // Keeps the loop turning for a while, so the first status text is seen before anything is
  // made; a stop request cuts it short.
  virtual void Pause(int milliseconds) = 0;

  // `work` runs on a thread of its own while this one keeps serving the window; its
  // exception comes back here.
  void RunAside(const std::function<void()>& work);
};

}  // namespace bf
