// Exit at an event point ends the process, so it runs in a child started by a POSIX runner.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/app/ExitScenarios.h"
#include "tests/classic/BookFetchFixture.h"

namespace bf {

namespace fs = std::filesystem;

namespace {

TEST_F(BookFetchTest, ExitAtAnEventPointEndsTheProcessAtOnce) {
  const TestBook book = ServeBook(m_server, "/shelf/vol7/1/", "pages/1.jpg\npages/2.jpg\n",
                                  {"pages/1.jpg", "pages/2.jpg"});
  EXPECT_EQ(RunExitScenarioInChild("fetch-exit-after-first-page", book.Address(m_server)), 0);
  EXPECT_TRUE(fs::exists("shelfvol7/pages/1.jpg"));
  EXPECT_FALSE(fs::exists("shelfvol7/pages/2.jpg"));
  EXPECT_EQ(m_server.Requests().size(), 8u);
}

}  // namespace

}  // namespace bf
