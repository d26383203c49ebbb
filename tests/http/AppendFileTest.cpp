/*
 * Tests AppendFile, a handle that opens a file for appending, writes to it, and then renames or
 * removes it. The first test takes one object through a whole life: a missing name, a created
 * file, a reopen that keeps what is there, emptying on request, a rename and a removal, all under
 * a UTF-8 name. The second test checks that a folder or a symbolic link at the name is never
 * opened for writing.
 */
#include "http/AppendFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/Path.h"
#include "tests/support/TempDir.h"

namespace bf {
namespace {

using Opened = AppendFile::Opened;

// Write takes raw bytes; this helper passes it the bytes of a string view and returns Write's
// result.
bool Append(AppendFile& file, std::string_view bytes) {
  return file.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The names are UTF-8, as book folders named in Chinese give them; on Windows they must reach
// the file system as the same characters, not as ANSI bytes.
TEST(AppendFile, KeepsWhatIsThereEmptiesOnlyWhenAskedUnderUtf8Names) {
  TempDir dir;
  const Text folder = TextFromPath(dir.Path());
  const Text name = folder + "/第一页.jpg.tmp";

  AppendFile file;
  EXPECT_EQ(file.Open(name, false), Opened::kMissing);
  ASSERT_EQ(file.Open(name, true), Opened::kOpen);
  EXPECT_TRUE(Append(file, "abc"));
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  // A closed handle holds no file, so Size reports -1 rather than the 3 bytes on disk.
  EXPECT_EQ(file.Size(), -1);

  ASSERT_EQ(file.Open(name, false), Opened::kOpen);
  EXPECT_EQ(file.Size(), 3);
  EXPECT_TRUE(Append(file, "de"));
  EXPECT_EQ(file.Size(), 5);
  file.Close();
  EXPECT_EQ(ReadFileText(PathFromText(name)), "abcde");

  ASSERT_EQ(file.Open(name, false), Opened::kOpen);
  // Empty leaves the open file with no bytes, so the next write starts at offset 0 and the size is
  // 2, not 7.
  EXPECT_TRUE(file.Empty());
  EXPECT_TRUE(Append(file, "xy"));
  EXPECT_EQ(file.Size(), 2);
  EXPECT_TRUE(file.RenameTo(folder + "/第一页.jpg"));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ReadFileText(PathFromText(folder + "/第一页.jpg")), "xy");
  EXPECT_FALSE(std::filesystem::exists(PathFromText(name)));

  ASSERT_EQ(file.Open(name, true), Opened::kOpen);
  file.Remove();
  EXPECT_FALSE(std::filesystem::exists(PathFromText(name)));
}

TEST(AppendFile, RefusesAFolderAndALinkAtItsName) {
  TempDir dir;
  AppendFile file;
  std::filesystem::create_directory(dir / "folder.tmp");
  EXPECT_EQ(file.Open(TextFromPath(dir / "folder.tmp"), true), Opened::kFailed);

  WriteFileBytes(dir / "victim", "keep");
  std::error_code ec;
  std::filesystem::create_symlink(dir / "victim", dir / "link.tmp", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  // Any outcome but kOpen passes here, as long as the link's target still holds its bytes
  // afterwards.
  EXPECT_NE(file.Open(TextFromPath(dir / "link.tmp"), true), Opened::kOpen);
  EXPECT_EQ(ReadFileText(dir / "victim"), "keep");
}

}  // namespace
}  // namespace bf
