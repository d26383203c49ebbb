// HttpDownload against a real nginx serving a folder: fresh, resumed, complete and missing.

#include "tests/classic/DownloadTestSupport.h"
#include "tests/support/NginxServer.h"

namespace bf {

// Adds to each test an nginx server whose root holds book/pages/1.jpg, a 120 KiB pattern, and
// book/a b.txt. SetUp stops the test when the server does not start.
class NginxDownloadTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    std::filesystem::create_directories(m_root / "book" / "pages");
    WriteFileBytes(m_root / "book" / "pages" / "1.jpg", m_file);
    WriteFileBytes(m_root / "book" / "a b.txt", "spaced");
    m_server = std::make_unique<NginxServer>(m_root.Path());
    ASSERT_TRUE(m_server->Started());
  }

  std::string Url(const std::string& path) const { return m_server->BaseUrl() + path; }

  const std::string m_file = Pattern(120 * 1024);
  TempDir m_root;
  std::unique_ptr<NginxServer> m_server;
};

// One test, as starting and stopping nginx takes most of its time.
TEST_F(NginxDownloadTest, FreshResumedCompleteMissingAndInMemory) {
  struct Case {
    const char* what;
    std::size_t partial;  // bytes of a partial file left before the call; npos: none
    int result;
    std::int32_t total;
  };
  const std::size_t kNone = std::string::npos;
  const std::int32_t whole = static_cast<std::int32_t>(m_file.size());
  // The cases leave no partial file, 50000 bytes, an empty partial file or the whole file. In
  // every case the result is kHttpOk with both sizes equal to the whole file, and only 1.jpg is
  // left.
  const Case cases[] = {
      {"fresh", kNone, kHttpOk, whole},
      {"resumed with 206", 50000, kHttpOk, whole},
      {"resumed from an empty partial file", 0, kHttpOk, whole},
      {"already complete: 416", m_file.size(), kHttpOk, whole},
  };
  for (const Case& c : cases) {
    const std::string target = Path("1.jpg");
    if (c.partial != kNone) WriteFileBytes(target + ".tmp", m_file.substr(0, c.partial));
    const Fetched f = Fetch(Url("book/pages/1.jpg"), target);
    EXPECT_EQ(f.result, c.result) << c.what << "\n" << m_server->ErrorLog();
    EXPECT_EQ(f.totalSize, c.total) << c.what;
    EXPECT_EQ(f.receivedSize, c.total) << c.what;
    EXPECT_TRUE(ReadFileText(target) == m_file) << c.what;
    EXPECT_EQ(Listing(m_dir.Path()), std::vector<std::string>{"1.jpg"}) << c.what;
    // Each case starts without a target, so the next partial file is the only thing that steers
    // it.
    std::filesystem::remove(target);
  }

  // A missing file fails with kHttpBadResponse and leaves the total unwritten. The earlier partial
  // file is kept, and in memory mode the body stays "untouched".
  WriteFileBytes(Path("gone.jpg.tmp"), "earlier");
  Fetched f = Fetch(Url("book/pages/gone.jpg"), Path("gone.jpg"));
  EXPECT_EQ(f.result, kHttpBadResponse);
  EXPECT_EQ(f.totalSize, -7);
  EXPECT_EQ(Listing(m_dir.Path()), std::vector<std::string>{"gone.jpg.tmp"});
  f = Fetch(Url("book/pages/gone.jpg"), "");
  EXPECT_EQ(f.result, kHttpBadResponse);
  EXPECT_EQ(AsString(f.body), "untouched");
  std::filesystem::remove(Path("gone.jpg.tmp"));

  f = Fetch(Url("book/pages/1.jpg"), "");
  EXPECT_EQ(f.result, kHttpOk);
  EXPECT_TRUE(AsString(f.body) == m_file);
  // Header-only mode reports the size but writes neither the target nor a partial file.
  f = Fetch(Url("book/pages/1.jpg"), Path("1.jpg"), {.headerOnly = true});
  EXPECT_EQ(f.result, kHttpOk);
  EXPECT_EQ(f.totalSize, static_cast<std::int32_t>(m_file.size()));
  EXPECT_TRUE(Listing(m_dir.Path()).empty());
  // The space goes out as %20, which the server reads back as the file's own name.
  f = Fetch(Url("book/a b.txt"), "");
  EXPECT_EQ(f.result, kHttpOk);
  EXPECT_EQ(AsString(f.body), "spaced");
}

}  // namespace bf
