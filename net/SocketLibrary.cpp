/*
 * Pairs sockplat::Startup with one Cleanup in the destructor, made only while the stored result is
 * 0.
 */
#include "net/SocketLibrary.h"

#include "net/SocketPlatform.h"

namespace bf {
namespace {
constexpr std::uint16_t kVersion22 = 0x0202;
}

SocketLibrary::~SocketLibrary() {
  if (m_startupResult == 0) sockplat::Cleanup();
}

void SocketLibrary::Startup() { m_startupResult = sockplat::Startup(kVersion22); }

}  // namespace bf
