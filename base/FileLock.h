#pragma once
// An exclusive lock held through a lock file: another process asking for the same file is
// told at once that it is taken. The file is removed when the lock is given back, so a
// folder keeps no trace of a finished run.

#include <cstdint>

#include "base/Text.h"

namespace bf {

class FileLock {
 public:
  enum class Outcome {
    kLocked,
    kBusy,         // another holder has it
    kNameTooLong,  // the file system refuses a name this long
    kCannotWrite,  // the file cannot be made there (read-only, not a folder, no room)
  };

  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // One try, without waiting. A held lock is given back first.
  Outcome TryLock(const Text& path);
  // Removes the file and lets the lock go; nothing when none is held.
  void Release();
  bool Held() const { return m_handle != kNone; }

 private:
  static constexpr std::intptr_t kNone = -1;
  // A descriptor or a HANDLE: wide enough for either.
  std::intptr_t m_handle = kNone;
  Text m_path;
};

}  // namespace bf
