// The lock file a run holds on its book folder.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/FileLock.h"
#include "tests/support/TempDir.h"

namespace bf {

namespace fs = std::filesystem;

TEST(FileLockTest, ASecondHolderIsToldAtOnceAndTheFileGoesWithTheLock) {
  TempDir folder;
  const Text path = (folder / ".lock").string();
  FileLock first;
  FileLock second;
  ASSERT_EQ(first.TryLock(path), FileLock::Outcome::kLocked);
  // The busy holder gets an answer without waiting for the lock.
  EXPECT_EQ(second.TryLock(path), FileLock::Outcome::kBusy);
  EXPECT_FALSE(second.Held());
  first.Release();
  // Release deletes the lock file, so the next TryLock creates it again.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(second.TryLock(path), FileLock::Outcome::kLocked);
  EXPECT_TRUE(fs::exists(path));
}

TEST(FileLockTest, APlaceThatTakesNoFileIsToldApartFromANameTooLong) {
  TempDir folder;
  WriteFileBytes(folder / "file", "x");
  FileLock lock;
  // A path below a plain file cannot be created at all, while a 300-character name is over the
  // length a file name may have; the two get different outcomes.
  EXPECT_EQ(lock.TryLock((folder / "file/.lock").string()), FileLock::Outcome::kCannotWrite);
  EXPECT_EQ(lock.TryLock((folder / std::string(300, 'n')).string()),
            FileLock::Outcome::kNameTooLong);
  // Neither failure leaves a lock held.
  EXPECT_FALSE(lock.Held());
}

}  // namespace bf
