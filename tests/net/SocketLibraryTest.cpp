/*
 * Drives SocketLibrary through the platform layer's test hooks, which inject a startup error and
 * count cleanups, to check that a library cleans up on destruction only when its startup
 * succeeded.
 */
#include <gtest/gtest.h>

#include "net/SocketLibrary.h"
#include "net/SocketPlatform.h"

namespace bf {
namespace {

constexpr int kSystemNotReady = 10091;  // WSASYSNOTREADY

TEST(SocketLibrary, CleansUpOnlyAfterASuccessfulStartup) {
  struct Case {
    const char* name;
    bool start;
    int startupError;
    int cleanups;
  };
  const Case cases[] = {{"started", true, 0, 1}, {"start failed", true, kSystemNotReady, 0}};
  for (const Case& k : cases) {
    // Counts are compared as differences, so cleanups from any other library in the process do not
    // count.
    const int before = sockplat::testing::CleanupCount();
    {
      SocketLibrary library;
      if (k.startupError != 0) sockplat::testing::FailNextStartup(k.startupError);
      if (k.start) library.Startup();
    }
    EXPECT_EQ(sockplat::testing::CleanupCount() - before, k.cleanups) << k.name;
  }
}

}  // namespace
}  // namespace bf
