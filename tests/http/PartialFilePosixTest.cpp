// The partial file under other names (a hard link), below folders that lead elsewhere
// (symbolic links), and on a full disk: POSIX only here.

#include <filesystem>

#include "http/AppendFile.h"
#include "http/HttpRequest.h"
#include "tests/http/HttpTestSupport.h"
#include "tests/support/SmallDisk.h"

namespace bf {

namespace {

namespace fs = std::filesystem;

// The URL is never resolved, because MemoryConnection ignores the address it is opened with.
const Url kUrl = *ParseUrl("http://h/p.jpg");
const RequestSettings kSettings;  // a run's defaults

// Only the destination is set; every other option keeps its default.
FileRequest ToFile(const fs::path& path) {
  FileRequest options;
  options.localPath = path.string();
  return options;
}

}  // namespace

TEST(PartialFile, AHardLinkedPartialIsLeftAloneAndTheFileFetchedAfresh) {
  TempDir dir;
  const fs::path outside = dir / "outside";
  fs::create_directory(dir / "book");
  const fs::path target = dir / "book" / "p.jpg";
  WriteFileBytes(outside, "precious");
  // The ".tmp" name the exchange would resume from is a second name for outside.
  fs::create_hard_link(outside, target.string() + ".tmp");
  MemoryConnection connection({Response("200 OK", "fresh body")});
  const ExchangeResult r = Exchange(connection, kUrl, kSettings, ToFile(target));
  EXPECT_EQ(r.error, FetchError::kNone);
  // No Range line means the linked partial was not taken as a start.
  EXPECT_EQ(connection.m_sent.find("Range:"), std::string::npos);
  EXPECT_EQ(ReadFileText(outside), "precious");
  // A count of 1 shows the ".tmp" name no longer refers to outside.
  EXPECT_EQ(fs::hard_link_count(outside), 1u);
  EXPECT_EQ(ReadFileText(target), "fresh body");
}

TEST(PartialFile, FoldersThatAreSymbolicLinksAreNotWrittenThrough) {
  struct Case {
    const char* link;  // below the book folder, pointing to the folder "elsewhere"
    const char* name;
  };
  // The link replaces either a direct child of the book folder or a folder one level deeper.
  const Case cases[] = {{"pages", "pages/1.jpg"}, {"pages/sub", "pages/sub/1.jpg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir / "book" / "pages");
    fs::create_directory(dir / "elsewhere");
    // remove returns false without throwing when pages/sub does not yet exist.
    fs::remove(dir / "book" / c.link);
    fs::create_directory_symlink(dir / "elsewhere", dir / "book" / c.link);
    FileRequest options = ToFile(dir / "book" / c.name);
    options.baseFolder = (dir / "book").string();
    MemoryConnection connection({Response("200 OK", "x")});
    EXPECT_EQ(Exchange(connection, kUrl, kSettings, options).error, FetchError::kSymlinkFolder);
    // The refusal comes before any request is written.
    EXPECT_TRUE(connection.m_sent.empty());
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  }
  // The book folder itself may be reached through a link: only what lies below it counts.
  TempDir dir;
  fs::create_directories(dir / "real" / "pages");
  // Here it is the book folder, and not a folder below it, that is the link.
  fs::create_directory_symlink(dir / "real", dir / "book");
  FileRequest options = ToFile(dir / "book" / "pages" / "1.jpg");
  options.baseFolder = (dir / "book").string();
  MemoryConnection connection({Response("200 OK", "x")});
  EXPECT_EQ(Exchange(connection, kUrl, kSettings, options).error, FetchError::kNone);
  EXPECT_EQ(ReadFileText(dir / "real" / "pages" / "1.jpg"), "x");
}

TEST(PartialFile, AFullDiskKeepsEveryByteWritten) {
  TempDir dir;
  fs::create_directory(dir / "disk");
  // A 64 KiB disk is far smaller than the 200000-byte body.
  SmallDisk disk((dir / "disk").string(), 64 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << "a small tmpfs cannot be mounted here: " << disk.Why();
  const fs::path target = dir / "disk" / "p.jpg";
  const std::string file = Pattern(200000);
  const std::string whole = Response("200 OK", file);
  // The first piece, the head plus about 29960 body bytes, fits on the disk, and the second does
  // not.
  MemoryConnection connection({whole.substr(0, 30000), whole.substr(30000)});
  FileRequest options = ToFile(target);
  // A threshold of 1 keeps bytes from being held back, so the first piece is on disk before the
  // second overflows it.
  options.flushThreshold = 1;
  EXPECT_EQ(Exchange(connection, kUrl, kSettings, options).error, FetchError::kDiskFull);
  const std::string kept = ReadFileText(target.string() + ".tmp");
  // What was written before the disk filled stays, and it is an exact prefix of the body.
  EXPECT_GT(kept.size(), 20000u);
  EXPECT_EQ(kept, file.substr(0, kept.size()));
}

}  // namespace bf
