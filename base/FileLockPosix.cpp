#include "base/FileLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bf {

namespace {

FileLock::Outcome OpenFailure(int err) {
  return err == ENAMETOOLONG ? FileLock::Outcome::kNameTooLong : FileLock::Outcome::kCannotWrite;
}

}  // namespace

FileLock::Outcome FileLock::TryLock(const Text& path) {
  Release();
  for (int tries = 0; tries < 100; ++tries) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return OpenFailure(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return Outcome::kBusy;
      return Outcome::kCannotWrite;
    }
    // The holder before us may have removed the file between our open and our lock: a lock
    // on a file no longer at the path guards nothing, so take the one there now.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      m_handle = fd;
      m_path = path;
      return Outcome::kLocked;
    }
    ::close(fd);
  }
  return Outcome::kBusy;
}

void FileLock::Release() {
  if (m_handle == kNone) return;
  // Removed while still locked, so a waiter never locks a file that is about to vanish.
  ::unlink(m_path.c_str());
  ::close(static_cast<int>(m_handle));
  m_handle = kNone;
  m_path.clear();
}

}  // namespace bf
