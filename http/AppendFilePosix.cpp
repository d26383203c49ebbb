#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "http/AppendFile.h"

namespace bf {
namespace {

namespace fs = std::filesystem;

int Fd(FileHandle file) { return static_cast<int>(file); }

// What a failed open says, from its errno.
AppendFile::Opened OpenFailure(int error) {
  return error == EMFILE || error == ENFILE ? AppendFile::Opened::kTooManyOpen
                                            : AppendFile::Opened::kFailed;
}

void CloseFd(FileHandle& file) {
  if (file == kNoFile) return;
  ::close(Fd(file));
  file = kNoFile;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Each folder below `base`, checked with lstat: the fallback for kernels without openat2.
// A link swapped in between the check and the open is not caught here.
int OpenBelowChecked(const fs::path& base, const fs::path& relative, bool& linked) {
  fs::path at = base;
  for (const fs::path& part : relative) {
    at /= part;
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
      linked = true;
      return -1;
    }
  }
  return ::open(at.c_str(), kFolderFlags);
}

// The folder `relative` below `base`, reached without following any symbolic link.
int OpenFolderBelow(const fs::path& base, const fs::path& relative, bool& linked) {
  const int baseFd = ::open(base.c_str(), kFolderFlags);
  if (baseFd < 0) return -1;
  if (relative.empty() || relative == ".") return baseFd;
  open_how how{};
  how.flags = kFolderFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, baseFd, relative.c_str(), &how, sizeof how);
  const int error = errno;
  ::close(baseFd);
  if (fd >= 0) return static_cast<int>(fd);
  if (error == ELOOP || error == EXDEV) {
    linked = true;
    return -1;
  }
  if (error == ENOSYS || error == EPERM) return OpenBelowChecked(base, relative, linked);
  errno = error;
  return -1;
}

}  // namespace

AppendFile::~AppendFile() { Close(); }

AppendFile::Opened AppendFile::Open(const Text& path, bool create, const Text& baseFolder) {
  Close();
  m_diskFull = false;
  const fs::path file(path);
  const fs::path parent = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  m_name = file.filename().string();
  bool linked = false;
  const fs::path relative =
      baseFolder.empty() ? fs::path() : parent.lexically_relative(fs::path(baseFolder));
  if (!baseFolder.empty() && !relative.empty() && *relative.begin() != "..") {
    m_folder = OpenFolderBelow(fs::path(baseFolder), relative, linked);
  } else {
    m_folder = ::open(parent.c_str(), kFolderFlags);
  }
  if (m_folder < 0) {
    const int error = errno;
    m_folder = kNoFile;
    return linked ? Opened::kSymlinkFolder : OpenFailure(error);
  }
  for (int tries = 0; tries < 8; ++tries) {
    int fd;
    do {
      // O_APPEND: every write lands at the end. O_NOFOLLOW: a link planted at the partial
      // name must not send the bytes somewhere else.
      fd = ::openat(Fd(m_folder), m_name.c_str(),
                    O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      const int error = errno;
      Close();
      return error == ENOENT && !create ? Opened::kMissing : OpenFailure(error);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      Close();
      return Opened::kLocked;
    }
    // The holder before us may have renamed or removed the file before letting go: then the
    // name now stands for another file, or none.
    struct stat held;
    struct stat named;
    if (::fstat(fd, &held) != 0) {
      ::close(fd);
      break;
    }
    if (::fstatat(Fd(m_folder), m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_ino != held.st_ino || named.st_dev != held.st_dev) {
      ::close(fd);
      continue;
    }
    // A file with other names would change them too: only our name goes, and a new file
    // takes it.
    if (held.st_nlink > 1) {
      ::unlinkat(Fd(m_folder), m_name.c_str(), 0);
      ::close(fd);
      if (!create) {
        Close();
        return Opened::kMissing;
      }
      continue;
    }
    m_file = fd;
    return Opened::kOpen;
  }
  Close();
  return Opened::kFailed;
}

bool AppendFile::IsOpen() const { return m_file != kNoFile; }

bool AppendFile::Empty() { return IsOpen() && ::ftruncate(Fd(m_file), 0) == 0; }

bool AppendFile::Write(const std::uint8_t* data, std::size_t size) {
  if (!IsOpen()) return false;
  while (size > 0) {
    const ssize_t n = ::write(Fd(m_file), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      m_diskFull = errno == ENOSPC || errno == EDQUOT;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::int64_t AppendFile::Size() const {
  struct stat st;
  if (!IsOpen() || ::fstat(Fd(m_file), &st) != 0) return -1;
  return st.st_size;
}

bool AppendFile::RenameTo(const Text& target) {
  if (!IsOpen()) return false;
  const Text name = fs::path(target).filename().string();
  const bool renamed = ::renameat(Fd(m_folder), m_name.c_str(), Fd(m_folder), name.c_str()) == 0;
  Close();
  return renamed;
}

void AppendFile::Remove() {
  if (IsOpen()) ::unlinkat(Fd(m_folder), m_name.c_str(), 0);
  Close();
}

void AppendFile::Close() {
  CloseFd(m_file);
  CloseFd(m_folder);
}

}  // namespace bf
