#pragma once
// What a fetch tells about its progress. A front end shows it; a window whose fetch runs on
// other threads passes it through a queue to its own thread.

#include "base/Text.h"

namespace bf {

class FetchObserver {
 public:
  virtual ~FetchObserver() = default;
  // Replaces the one-line status text.
  virtual void SetStatus(const Text& text) = 0;
  // After each page image: its 1-based number, the page count, its name and whether it
  // arrived.
  virtual void PageDone(int /*index*/, int /*count*/, const Text& /*name*/, bool /*fetched*/) {}
};

}  // namespace bf
