#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "http/AppendFile.h"

namespace bf {
namespace {
int Fd(FileHandle file) { return static_cast<int>(file); }
}  // namespace

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const Text& path) {
  Close();
  int fd;
  do {
    // O_APPEND: every write lands at the end, whoever else has the file open. O_NOFOLLOW:
    // a link planted at the partial name must not send the bytes somewhere else.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  m_file = fd;
  return true;
}

bool AppendFile::IsOpen() const { return m_file != kNoFile; }

bool AppendFile::Empty() { return IsOpen() && ::ftruncate(Fd(m_file), 0) == 0; }

bool AppendFile::Write(const std::uint8_t* data, std::size_t size) {
  if (!IsOpen()) return false;
  while (size > 0) {
    const ssize_t n = ::write(Fd(m_file), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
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

void AppendFile::Close() {
  if (!IsOpen()) return;
  ::close(Fd(m_file));
  m_file = kNoFile;
}

}  // namespace bf
