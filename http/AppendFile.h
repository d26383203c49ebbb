#pragma once
// The partial file: opened for writing at its end, created when missing, never truncated
// unless asked, and locked while open so that no other download writes to it. Each OS has its
// own implementation file, picked by CMake.

#include <cstddef>
#include <cstdint>

#include "base/Text.h"

namespace bf {

// An open file as the OS names it (a descriptor, or a Windows HANDLE), kept opaque here.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;  // what a failed open gives on either OS

class AppendFile {
 public:
  enum class Opened {
    kOpen,
    kMissing,        // no partial file (one with other names for it is unlinked and missing)
    kLocked,         // another download holds it
    kSymlinkFolder,  // a folder between the base folder and the file is a symbolic link
    kTooManyOpen,    // the process (or the system) has as many files open as it may
    kFailed,
  };

  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens the partial file at `path` and takes its lock; with `create` a missing one is made.
  // With a `baseFolder` that holds `path`, no folder below it is reached through a link.
  Opened Open(const Text& path, bool create, const Text& baseFolder = {});
  bool IsOpen() const;
  // Drops the content, for a server that answered a range request with the whole file.
  bool Empty();
  // Every byte goes to the end of the file; false when not all of them could be written.
  bool Write(const std::uint8_t* data, std::size_t size);
  // Whether the last failed write found the disk full.
  bool DiskFull() const { return m_diskFull; }
  // The size of the open file, -1 when none is open.
  std::int64_t Size() const;
  // Gives the file the name `target` (in the same folder) while the lock is held, then closes.
  bool RenameTo(const Text& target);
  // Removes the file's name while the lock is held, then closes.
  void Remove();
  void Close();

 private:
  FileHandle m_file = kNoFile;
  FileHandle m_folder = kNoFile;
  Text m_name;
  bool m_diskFull = false;
};

}  // namespace bf
