#pragma once
// Asks work under way to stop. Set from any thread; the work looks at it between steps.

#include <atomic>

namespace bf {

class CancelToken {
 public:
  void Cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
  bool Cancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> m_cancelled{false};
};

}  // namespace bf
