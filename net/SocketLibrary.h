#pragma once
// Starts the socket library once and releases it when destroyed, only if the start worked.

#include <cstdint>

class SocketLibrary {
 public:
  SocketLibrary() = default;
  ~SocketLibrary();
  // A copy would release the library twice.
  SocketLibrary(const SocketLibrary&) = delete;
  SocketLibrary& operator=(const SocketLibrary&) = delete;

  void Startup();

 private:
  // Not started yet: an object whose Startup never ran owes no cleanup either.
  static constexpr std::int32_t kNotStarted = -1;
  std::int32_t m_startupResult = kNotStarted;  // 0 once started; else the start-up's error
};
