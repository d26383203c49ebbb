// The socket library is started before the first test, as the program's start-up does:
// Windows Sockets refuses every call until then.

#include <gtest/gtest.h>

#include <optional>

#include "net/SocketLibrary.h"

namespace bf {
namespace {

class StartedSocketLibrary : public ::testing::Environment {
 public:
  void SetUp() override {
    m_library.emplace();
    m_library->Startup();
  }
  void TearDown() override { m_library.reset(); }

 private:
  std::optional<SocketLibrary> m_library;
};

// GoogleTest owns the environment from here on.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new StartedSocketLibrary);

}  // namespace
}  // namespace bf
