#pragma once
// Starts the socket library once and releases it when destroyed, only if the start worked.

#include <cstdint>

namespace bf {

class SocketLibrary {
 public:
  SocketLibrary() = default;
  ~SocketLibrary();
  // A copy would release the library twice.
  SocketLibrary(const SocketLibrary&) = delete;
  SocketLibrary& operator=(const SocketLibrary&) = delete;

  void Startup();

 private:
  std::int32_t m_startupResult = 0;  // after Startup: 0 started (owes one cleanup), else the error
};

}  // namespace bf
