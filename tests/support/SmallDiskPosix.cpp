/*
 * Mounts a tmpfs capped at `bytes` on the folder and keeps strerror's text on failure; only a
 * successful mount is lazily detached, even if still busy, on destruction.
 */
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "tests/support/SmallDisk.h"

namespace bf {

SmallDisk::SmallDisk(const std::string& folder, std::int64_t bytes) : m_folder(folder) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    m_mounted = true;
  } else {
    m_why = std::strerror(errno);
  }
}

SmallDisk::~SmallDisk() {
  if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
}

}  // namespace bf
