#pragma once
// The partial file: opened for writing at its end, created when missing, never truncated
// unless asked. Each OS has its own implementation file, picked by CMake.

#include <cstddef>
#include <cstdint>

#include "base/Text.h"

namespace bf {

// An open file as the OS names it (a descriptor, or a Windows HANDLE), kept opaque here.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;  // what a failed open gives on either OS

class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool Open(const Text& path);
  bool IsOpen() const;
  // Drops the content, for a server that answered a range request with the whole file.
  bool Empty();
  // Every byte goes to the end of the file; false when not all of them could be written.
  bool Write(const std::uint8_t* data, std::size_t size);
  // The size of the open file, -1 when none is open.
  std::int64_t Size() const;
  void Close();

 private:
  FileHandle m_file = kNoFile;
};

}  // namespace bf
