/*
 * RunAside runs work on a new thread and keeps the caller in Await until the worker sets done and
 * wakes it.
 */
#include "fetch/EventLoop.h"

#include <atomic>
#include <exception>
#include <thread>

namespace bf {

void EventLoop::RunAside(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
    Wake();
  });
  Await([&] { return done.load(); });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace bf
