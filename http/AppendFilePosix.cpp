#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "http/AppendFile.h"

namespace bf {

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const Text& path) {
  Close();
  do {
    // O_APPEND: every write lands at the end, whoever else has the file open. O_NOFOLLOW:
    // a link planted at the partial name must not send the bytes somewhere else.
    m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  } while (m_fd < 0 && errno == EINTR);
  return m_fd >= 0;
}

bool AppendFile::IsOpen() const { return m_fd >= 0; }

bool AppendFile::Empty() { return m_fd >= 0 && ::ftruncate(m_fd, 0) == 0; }

bool AppendFile::Write(const std::uint8_t* data, std::size_t size) {
  if (m_fd < 0) return false;
  while (size > 0) {
    const ssize_t n = ::write(m_fd, data, size);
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
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return -1;
  return st.st_size;
}

void AppendFile::Close() {
  if (m_fd < 0) return;
  ::close(m_fd);
  m_fd = -1;
}

}  // namespace bf
