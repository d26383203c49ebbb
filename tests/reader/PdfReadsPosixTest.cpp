// book.pdf reads each page file once: the files are counted as they are opened (inotify).
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "image/JpegProbe.h"
#include "reader/PdfBook.h"
#include "tests/reader/ReaderTestSupport.h"

namespace bf {
namespace {

namespace fs = std::filesystem;

// The page files each opened as many times as inotify saw since the watch began.
class OpenCounter {
 public:
  explicit OpenCounter(const fs::path& folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (m_fd >= 0) inotify_add_watch(m_fd, folder.c_str(), IN_OPEN | IN_CLOSE);
  }
  ~OpenCounter() {
    if (m_fd >= 0) close(m_fd);
  }
  bool Ok() const { return m_fd >= 0; }

  // Events are queued by the open itself, so all are there once the writer has returned.
  // Closes are watched too: two opens in a row would be told as one.
  std::map<std::string, int> Count() {
    std::map<std::string, int> opens;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(m_fd, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && (event->mask & IN_OPEN) != 0) ++opens[event->name];
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return opens;
  }

 private:
  int m_fd;
};

TEST(PdfReadsTest, ReadsEachPageFileOnce) {
  const TempDir dir;
  std::vector<reader::PdfPage> pages;
  for (int n = 1; n <= 3; ++n) {
    SolidJpegOptions options;
    options.padding = static_cast<std::size_t>(n) * 100 * 1024;  // larger than one read
    const std::string name = std::to_string(n) + ".jpg";
    WritePage(dir.Path(), "pages/" + name, SolidJpeg(options));
    reader::PdfPage page;
    page.file = dir / "pages" / name;
    page.size = fs::file_size(page.file);
    page.number = n;
    std::ifstream in(page.file, std::ios::binary);
    const image::JpegProbe probe = image::ProbeJpeg(in, page.size);
    ASSERT_FALSE(probe.problem) << probe.detail;
    page.info = probe.info;
    pages.push_back(page);
  }

  OpenCounter counter(dir / "pages");
  ASSERT_TRUE(counter.Ok());
  ASSERT_EQ(reader::WritePdf(dir / "book.pdf", "T", pages), "");
  EXPECT_EQ(counter.Count(), (std::map<std::string, int>{{"1.jpg", 1}, {"2.jpg", 1}, {"3.jpg", 1}}));
}

}  // namespace
}  // namespace bf
