// book.cbz, listed and extracted with unzip.
#include <gtest/gtest.h>
#include <time.h>

#include <memory>
#include <sstream>

#include "reader/CbzBook.h"
#include "reader/Reader.h"
#include "reader/StoredZip.h"
#include "tests/reader/ReaderTestSupport.h"
#include "tests/reader/ReaderTools.h"
#include "tests/support/NginxServer.h"

namespace bf {
namespace {

using namespace reader;

namespace fs = std::filesystem;

// The expected names are the page's list position zero-padded to at least four digits, or to the
// digit count of the total when that is wider (12345 pages give five), plus the source name's
// extension with its case kept; a dot in a folder name is no extension, so "pages/v1.0/noext" gets
// none.
TEST(Cbz, EntryNamesSortAsTheyRead) {
  EXPECT_EQ(CbzEntryName(1, 12, "pages/1.jpg"), "0001.jpg");
  EXPECT_EQ(CbzEntryName(12, 12, "pages/12.JPEG"), "0012.JPEG");
  EXPECT_EQ(CbzEntryName(7, 12345, "pages/7.png"), "00007.png");
  EXPECT_EQ(CbzEntryName(3, 5, "pages/v1.0/noext"), "0003");
}

TEST(Cbz, StoresThePageBytesInOrderWithComicInfo) {
  ASSERT_TRUE(HaveTool("unzip")) << "unzip is missing: run scripts/install-deps.sh";
  const TempDir dir;
  // Entry names come from list positions, not source numbers: "pages/10.jpg", fourth in the list,
  // must become 0004.jpg.
  const std::vector<Text> names = {"pages/1.jpg",  "pages/2.jpg", "pages/3.jpg",
                                   "pages/10.jpg", "pages/4.jpg", "pages/5.jpg"};
  std::vector<Bytes> bytes;
  for (int i = 0; i < 6; ++i) {
    SolidJpegOptions o = PageColour(i);
    o.padding = 3000;  // compressible, so a stored entry shows
    bytes.push_back(SolidJpeg(o));
  }
  // Index 4 holds PNG bytes under a .jpg name and is still archived as 0005.jpg, unlike the HTML
  // page written below, which is left out as kNotImage.
  bytes[4] = TextToBytes("\x89PNG\r\n\x1A\n a png under a jpg name");
  for (int i = 0; i < 6; ++i) {
    if (i == 2) continue;  // never arrived
    WritePage(dir.Path(), names[i], i == 5 ? TextToBytes("<html>404</html>") : bytes[i]);
  }

  // With these options only book.cbz is written, as the next check expects; the title's &, < and >
  // must come out escaped in ComicInfo.xml.
  const ReaderReport report =
      WriteReader({dir.Path(), "Tom & Jerry <1>", names}, {false, false, true});
  ASSERT_TRUE(report.Ok()) << report.errors[0].detail;
  EXPECT_EQ(report.written, std::vector<Text>{"book.cbz"});
  ASSERT_EQ(report.leftOutOfCbz.size(), 2u);
  EXPECT_EQ(report.leftOutOfCbz[0].name, "pages/3.jpg");
  EXPECT_EQ(report.leftOutOfCbz[0].reason, PageProblem::kMissing);
  EXPECT_EQ(report.leftOutOfCbz[1].name, "pages/5.jpg");
  EXPECT_EQ(report.leftOutOfCbz[1].reason, PageProblem::kNotImage);

  const std::string cbz = (dir / "book.cbz").string();
  const CommandResult list = RunCommand("unzip -Z1 " + Quote(cbz));
  ASSERT_EQ(list.status, 0) << list.output;
  EXPECT_EQ(list.output, "ComicInfo.xml\n0001.jpg\n0002.jpg\n0004.jpg\n0005.jpg\n");
  // Maps each archive entry to the index in bytes it must match: 0004.jpg holds index 3, the file
  // listed as pages/10.jpg.
  const int source[] = {0, 1, 3, 4};
  const char* entries[] = {"0001.jpg", "0002.jpg", "0004.jpg", "0005.jpg"};
  for (int i = 0; i < 4; ++i) {
    const CommandResult entry = RunCommand("unzip -p " + Quote(cbz) + " " + entries[i]);
    EXPECT_EQ(entry.output, AsString(bytes[static_cast<std::size_t>(source[i])])) << entries[i];
  }
  // Every entry stored, none deflated.
  const CommandResult methods = RunCommand("unzip -Z " + Quote(cbz));
  // unzip -Z prints one line per entry with its method, stor or defN; five stored lines are
  // ComicInfo.xml plus the four pages.
  std::istringstream lines(methods.output);
  int stored = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find(" defN "), std::string::npos) << line;
    if (line.find(" stor ") != std::string::npos) ++stored;
  }
  EXPECT_EQ(stored, 5);
  const CommandResult info = RunCommand("unzip -p " + Quote(cbz) + " ComicInfo.xml");
  EXPECT_NE(info.output.find("<Title>Tom &amp; Jerry &lt;1&gt;</Title>"), std::string::npos)
      << info.output;
  // PageCount counts only the four pages that reached the archive, not the six listed.
  EXPECT_NE(info.output.find("<PageCount>4</PageCount>"), std::string::npos) << info.output;
  EXPECT_FALSE(fs::exists(dir / "book.cbz.tmp"));
}

// A right-to-left book is marked so in ComicInfo.xml, after PageCount as the schema orders
// it; its pages keep their order, and its labels stay out (ComicInfo has no page label).
TEST(Cbz, MarksARightToLeftBook) {
  ASSERT_TRUE(HaveTool("unzip")) << "unzip is missing: run scripts/install-deps.sh";
  const TempDir dir;
  ReaderBook book{dir.Path(), "T", {"pages/1.jpg", "pages/2.jpg", "pages/3.jpg"}};
  for (int n = 1; n <= 3; ++n) WritePage(dir.Path(), book.pages[n - 1], SolidJpeg(PageColour(n)));
  book.pageLabels = {"Cover", "f. 1r", "f. 1v"};
  book.paged = true;
  // The same folder is written twice, so the second pass replaces book.cbz; in both passes the
  // exact ComicInfo.xml carries no page labels, and only the right-to-left pass adds the Manga
  // line.
  for (const bool rightToLeft : {false, true}) {
    SCOPED_TRACE(rightToLeft);
    book.rightToLeft = rightToLeft;
    ASSERT_TRUE(WriteReader(book, {false, false, true}).Ok());
    const std::string cbz = (dir / "book.cbz").string();
    EXPECT_EQ(RunCommand("unzip -Z1 " + Quote(cbz)).output,
              "ComicInfo.xml\n0001.jpg\n0002.jpg\n0003.jpg\n");
    const CommandResult info = RunCommand("unzip -p " + Quote(cbz) + " ComicInfo.xml");
    const std::string manga = rightToLeft ? "  <Manga>YesAndRightToLeft</Manga>\n" : "";
    EXPECT_EQ(info.output,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ComicInfo>\n  <Title>T</Title>\n"
              "  <PageCount>3</PageCount>\n" +
                  manga + "</ComicInfo>\n");
  }
}

// The archive's records past the classic fields (Zip64) and the two-pass copy of a file too
// large to hold, reached by lowering the limits to a few bytes: unzip tests every entry and
// reads each back whole. A page that cannot be read fails the archive and leaves no file.
TEST(Cbz, ArchivesReadBackWhateverRecordsTheyNeed) {
  ASSERT_TRUE(HaveTool("unzip")) << "unzip is missing: run scripts/install-deps.sh";
  const TempDir dir;
  // A 10-byte page, a (5 << 20) / 2 = 2621440-byte page and a 100000-byte page; each byte is (b *
  // 7919 + i) % 251, so the content also depends on the file's index.
  const std::vector<std::size_t> sizes = {10, (std::size_t{5} << 20) / 2, 100000};
  std::vector<std::string> files;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::string bytes(sizes[i], '\0');
    for (std::size_t b = 0; b < bytes.size(); ++b)
      bytes[b] = static_cast<char>((b * 7919 + i) % 251);
    WriteFileBytes(dir / ("page" + std::to_string(i)), bytes);
    files.push_back(std::move(bytes));
  }
  struct Case {
    const char* what;
    ZipLimits limits;
    bool zip64;
  } cases[] = {
      {"classic", {}, false},
      {"every size, offset and the count past its field", {1, 1, ZipLimits{}.wholeRead}, true},
      {"read in pieces", {ZipLimits{}.field32, ZipLimits{}.count16, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir / "out.cbz";
    {
      StoredZip zip(out, c.limits);
      ASSERT_TRUE(zip.AddBytes("ComicInfo.xml", "<ComicInfo/>", std::chrono::system_clock::now()));
      for (std::size_t i = 0; i < files.size(); ++i) {
        ASSERT_TRUE(zip.AddFile(std::to_string(i) + ".jpg", dir / ("page" + std::to_string(i))))
            << zip.Failure();
      }
      ASSERT_TRUE(zip.Finish()) << zip.Failure();
    }
    const std::string archive = AsString(ReadFileBytes(out));
    // PK\x06\x06 is the signature of the Zip64 end of central directory record, expected only in
    // the case that needs Zip64.
    EXPECT_EQ(archive.find("PK\x06\x06") != std::string::npos, c.zip64);
    const CommandResult test = RunCommand("unzip -t " + Quote(out.string()));
    EXPECT_EQ(test.status, 0) << test.output;
    EXPECT_EQ(RunCommand("unzip -p " + Quote(out.string()) + " ComicInfo.xml").output,
              "<ComicInfo/>");
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_TRUE(
          RunCommand("unzip -p " + Quote(out.string()) + " " + std::to_string(i) + ".jpg").output ==
          files[i])
          << i;
    }
  }

  {
    // A page that cannot be read: AddFile fails with the path in its message, Finish then fails as
    // well, and after destruction no broken.cbz exists.
    StoredZip zip(dir / "broken.cbz");
    EXPECT_FALSE(zip.AddFile("0001.jpg", dir / "missing.jpg"));
    EXPECT_NE(zip.Failure().find("missing.jpg"), Text::npos) << zip.Failure();
    EXPECT_FALSE(zip.Finish());
  }
  EXPECT_FALSE(fs::exists(dir / "broken.cbz"));
}

// A book that says how it reads and what it is: the schema's elements in its order.
TEST(Cbz, ComicInfoSaysWhatTheLibrarySays) {
  ReaderAbout about;
  about.summary = "A <book>";
  about.author = "Anon.";
  about.source = "https://127.0.0.1/m?a=1&b=2";
  about.language = "la";
  // The final true adds the Manga element and a Pages list marking image 0 as FrontCover; the
  // two-argument call below yields only Title and PageCount.
  EXPECT_EQ(ComicInfoXml("T", 3, false, about, true),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ComicInfo>\n  <Title>T</Title>\n"
            "  <Summary>A &lt;book&gt;</Summary>\n  <Writer>Anon.</Writer>\n"
            "  <Web>https://127.0.0.1/m?a=1&amp;b=2</Web>\n  <PageCount>3</PageCount>\n"
            "  <LanguageISO>la</LanguageISO>\n  <Manga>No</Manga>\n"
            "  <Pages>\n    <Page Image=\"0\" Type=\"FrontCover\" />\n  </Pages>\n"
            "</ComicInfo>\n");
  // A flipbook says nothing of its direction: as before.
  EXPECT_EQ(ComicInfoXml("T", 3),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ComicInfo>\n"
            "  <Title>T</Title>\n  <PageCount>3</PageCount>\n</ComicInfo>\n");
}

// ComicInfo.xml is read by XML parsers: a title holding characters XML 1.0 does not allow
// (U+FFFE, U+FFFF, C0 controls) loses them, and the file parses.
TEST(Cbz, ComicInfoIsWellFormedWhateverTheTitleHolds) {
  const TempDir dir;
  const Text title =
      "A\xEF\xBF\xBE"
      "B\xEF\xBF\xBF"
      "C\x01\x1f"
      "D\xEF\xBF\xBD <&>";
  WriteFileBytes(dir / "ComicInfo.xml", ComicInfoXml(title, 1, false));
  // Python's minidom parses the file and prints the Title text; a parse error raises, so the
  // status is nonzero.
  const CommandResult parsed = RunCommand(
      "python3 -c 'import sys, xml.dom.minidom as m; d = m.parse(sys.argv[1]); "
      "sys.stdout.write(d.getElementsByTagName(\"Title\")[0].firstChild.data)' " +
      Quote((dir / "ComicInfo.xml").string()));
  EXPECT_EQ(parsed.status, 0) << parsed.output;
  // Of the first characters only A, B, C and D remain, the last three-byte sequence is allowed by
  // XML and survives, and <&> comes back unescaped from the parser.
  EXPECT_EQ(parsed.output, "ABCD\xEF\xBF\xBD <&>");
}

// Zip tools read an entry's MS-DOS time as local time: it is written so, and the extended
// timestamp beside it carries the moment in UTC. Extracted under another zone, a page keeps
// its time.
TEST(Cbz, EntriesKeepTheirTimeInEveryTimeZone) {
  ASSERT_TRUE(HaveTool("unzip")) << "unzip is missing: run scripts/install-deps.sh";
  // TZ is set and tzset called so the writer's local-time conversion uses Shanghai, eight hours
  // ahead of UTC; both are undone at the end.
  auto zone = std::make_unique<ScopedEnv>("TZ", "Asia/Shanghai");
  tzset();
  const TempDir dir;
  WriteFileBytes(dir / "page.jpg", "\xFF\xD8\xFF page");
  // 2024-01-02 03:04:06 UTC is 11:04:06 in Shanghai.
  const auto when = std::chrono::sys_days{std::chrono::year{2024} / 1 / 2} + std::chrono::hours(3) +
                    std::chrono::minutes(4) + std::chrono::seconds(6);
  // The page's modification time is the moment its archive entry should carry.
  fs::last_write_time(dir / "page.jpg", std::chrono::file_clock::from_sys(when));
  {
    StoredZip zip(dir / "out.cbz");
    ASSERT_TRUE(zip.AddFile("0001.jpg", dir / "page.jpg"));
    ASSERT_TRUE(zip.Finish()) << zip.Failure();
  }
  // The only entry's local file header starts at offset 0, so its MS-DOS time is the little-endian
  // 16-bit value at offset 10 and its date the one at 12.
  const std::string archive = AsString(ReadFileBytes(dir / "out.cbz"));
  const auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(archive[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(archive[at + 1])) << 8;
  };
  // MS-DOS time packs hour << 11 | minute << 5 | second / 2: 22528 + 128 + 3 = 22659.
  EXPECT_EQ(u16(10), (11u << 11) | (4u << 5) | 3u);             // 11:04:06
  // MS-DOS date packs (year - 1980) << 9 | month << 5 | day: (44 << 9) + 32 + 2 = 22562.
  EXPECT_EQ(u16(12), ((2024u - 1980u) << 9) | (1u << 5) | 2u);  // 2024-01-02
  // Extended-timestamp header: tag UT, data size 5, flags 1 for a modification time; the four
  // bytes after it are that time in Unix seconds, little-endian.
  const std::size_t stamp = archive.find("UT\x05\x00\x01");
  ASSERT_NE(stamp, std::string::npos);
  // 1704164646 is the Unix time of when: its midnight, 1704153600, plus 3 h 4 min 6 s, 11046 s.
  EXPECT_EQ(u16(stamp + 5) | (u16(stamp + 7) << 16), 1704164646u);

  // Under UTC the local MS-DOS time alone would be eight hours off, so a match there comes from
  // the extended timestamp.
  for (const char* zoneName : {"Asia/Shanghai", "UTC"}) {
    SCOPED_TRACE(zoneName);
    // A zone name holding a slash makes a nested folder, hence create_directories.
    const fs::path out = dir / zoneName;
    fs::create_directories(out);
    const CommandResult unzip =
        RunCommand("TZ=" + std::string(zoneName) + " unzip -q " +
                   Quote((dir / "out.cbz").string()) + " -d " + Quote(out.string()));
    ASSERT_EQ(unzip.status, 0) << unzip.output;
    EXPECT_EQ(fs::last_write_time(out / "0001.jpg"), std::chrono::file_clock::from_sys(when));
  }
  // TZ is restored before tzset so later tests convert local time in their own zone again.
  zone.reset();
  tzset();
}

}  // namespace
}  // namespace bf
