#pragma once
// A tiny file system of its own (a tmpfs of a few KiB) mounted on an empty folder, for tests
// of a full disk. Mounting needs root; where it is not allowed Mounted() says so.

#include <cstdint>
#include <string>

namespace bf {

class SmallDisk {
 public:
  SmallDisk(const std::string& folder, std::int64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return m_mounted; }
  const std::string& Why() const { return m_why; }  // why it could not be mounted

 private:
  std::string m_folder;
  bool m_mounted = false;
  std::string m_why;
};

}  // namespace bf
