#include <gtest/gtest.h>

#include <fstream>

#include "base/Path.h"
#include "http/AppendFile.h"
#include "tests/support/TempDir.h"

namespace bf {
namespace {

// The share mode is the lock: while a download writes the partial file, another program may
// copy or show it, but neither it nor another download may write into it.
TEST(AppendFileWin, OthersMayReadButNotWriteWhileItIsHeld) {
  TempDir dir;
  const auto path = dir / "a.jpg.tmp";
  AppendFile file;
  ASSERT_EQ(file.Open(TextFromPath(path), true), AppendFile::Opened::kOpen);
  const std::uint8_t byte = 'a';
  ASSERT_TRUE(file.Write(&byte, 1));

  EXPECT_TRUE(std::ifstream(path, std::ios::binary).is_open());
  EXPECT_FALSE(std::ofstream(path, std::ios::binary | std::ios::app).is_open());
  AppendFile second;
  EXPECT_EQ(second.Open(TextFromPath(path), true), AppendFile::Opened::kLocked);

  file.Close();
  EXPECT_EQ(second.Open(TextFromPath(path), false), AppendFile::Opened::kOpen);
}

}  // namespace
}  // namespace bf
