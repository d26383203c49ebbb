// Format choice, start-page titles, the JPEG check and stopping the writing part-way.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/Path.h"
#include "reader/CbzBook.h"
#include "reader/JpegProbe.h"
#include "reader/PdfBook.h"
#include "reader/Reader.h"
#include "reader/Viewer.h"
#include "tests/reader/ReaderTestSupport.h"
#include "tests/support/ScopedTextLanguage.h"
#include "tests/support/WaitFor.h"

namespace bf {
namespace {

using namespace reader;


TEST(ReaderFormats, ParsesListsAndRefusesUnknownWords) {
  struct Case {
    const char* list;
    bool ok, html, pdf, cbz;
  } cases[] = {
      {"html,pdf,cbz", true, true, true, true},
      {"", true, false, false, false},
      {"cbz", true, false, false, true},
      {" PDF , Html ", true, true, true, false},
      {"html,,pdf,", true, true, true, false},
      {"html,epub", false, false, false, false},
      {"htm", false, false, false, false},
  };
  for (const Case& c : cases) {
    const auto formats = ParseReaderFormats(c.list);
    ASSERT_EQ(formats.has_value(), c.ok) << c.list;
    if (!formats) continue;
    EXPECT_EQ(formats->html, c.html) << c.list;
    EXPECT_EQ(formats->pdf, c.pdf) << c.list;
    EXPECT_EQ(formats->cbz, c.cbz) << c.list;
  }
}

TEST(BookTitle, DecodesAsThePageDeclares) {
  // "中文书名" in UTF-8, GBK and Big5 ("中文書名").
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87\xE4\xB9\xA6\xE5\x90\x8D";
  const std::string gbk = "\xD6\xD0\xCE\xC4\xCA\xE9\xC3\xFB";
  const std::string big5 = "\xA4\xA4\xA4\xE5\xAE\xD1\xA6\x57";
  const std::string big5InUtf8 = "\xE4\xB8\xAD\xE6\x96\x87\xE6\x9B\xB8\xE5\x90\x8D";
  struct Case {
    const char* what;
    std::string page;
    std::string title;
  } cases[] = {
      {"meta charset utf-8", "<meta charset=\"utf-8\"><title>" + utf8 + "</title>", utf8},
      {"meta charset gbk", "<head><META CHARSET=GBK><TITLE>" + gbk + "</TITLE>", utf8},
      {"http-equiv gb2312",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\" />"
       "<title>" + gbk + "</title>", utf8},
      {"declared after the title", "<title>" + gbk + "</title><meta charset='gb18030'>", utf8},
      {"big5", "<meta content='text/html;charset=big5' http-equiv=content-type><title>" + big5 +
                   "</title>", big5InUtf8},
      {"undeclared gbk", "<title>" + gbk + "</title>", utf8},
      {"undeclared utf-8", "<title>" + utf8 + "</title>", utf8},
      {"byte order mark wins", "\xEF\xBB\xBF<meta charset=gbk><title>" + utf8 + "</title>", utf8},
      {"references and white space",
       "<title>\n  A &amp; B&nbsp;&lt;i&gt; &#20013;&#x6587; &quot;x&quot;\t&copy;&#150;\n</title>",
       "A & B <i> \xE4\xB8\xAD\xE6\x96\x87 \"x\" \xC2\xA9\xE2\x80\x93"},
      {"unknown reference kept", "<title>R&D &bogus; &#xZZ;</title>", "R&D &bogus; &#xZZ;"},
      {"attributes on the tag", "<title lang=zh>Vol. 7</title>", "Vol. 7"},
      {"commented-out title skipped", "<!-- <title>old</title> --><title>new</title>", "new"},
      {"no title", "<html><head></head><body>x</body></html>", ""},
      {"empty title", "<title>  </title>", ""},
      {"titlebar is not title", "<titlebar>no</titlebar><title>yes</title>", "yes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BookTitleFromStartPage(TextToBytes(c.page)), c.title) << c.what;
  }
}

TEST(BookTitle, UndecodableBytesBecomeReplacementCharacters) {
  // Declared UTF-8, but a stray byte in the middle.
  const Bytes page = TextToBytes("<meta charset=utf-8><title>ab\xFF" "cd</title>");
  EXPECT_EQ(BookTitleFromStartPage(page), "ab\xEF\xBF\xBD" "cd");
}

// The text between the first `open` and the `close` after it; "(none)" when either is missing.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const std::size_t from = text.find(open);
  const std::size_t to = from == std::string::npos ? from : text.find(close, from + open.size());
  if (to == std::string::npos) return "(none)";
  return text.substr(from + open.size(), to - from - open.size());
}

// A start page can hold megabytes between its title tags; the viewer, the PDF and the comic
// archive each show a few hundred characters of it, cut between characters.
TEST(ReaderTitle, AHugeTitleIsCutBetweenCharactersInEveryFile) {
  const std::string zhong = "\xE4\xB8\xAD", smile = "\xF0\x9F\x98\x80", more = "\xE2\x80\xA6";
  auto times = [](const std::string& piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* what;
    std::string title;
    std::string shown;
  } cases[] = {
      {"5 MB of ASCII", std::string(5 << 20, 'a'), std::string(199, 'a') + more},
      {"5 MB of Chinese", times(zhong, (5 << 20) / 3), times(zhong, 199) + more},
      {"four-byte characters", std::string("a") + times(smile, 250), std::string("a") + times(smile, 198) + more},
      {"a space at the cut", std::string(198, 'x') + " " + std::string(100, 'y'),
       std::string(198, 'x') + more},
      {"as long as allowed", times(zhong, 200), times(zhong, 200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WritePage(dir.Path(), "pages/1.jpg", SolidJpeg({}));
    ASSERT_TRUE(WriteReader({dir.Path(), c.title, {"pages/1.jpg"}}, {true, true, true}).Ok());
    const std::string html = AsString(ReadFileBytes(dir / "index.html"));
    EXPECT_LT(html.size(), 100000u);
    EXPECT_EQ(Between(html, "<title>", "</title>"), c.shown);
    EXPECT_EQ(Between(html, "{\"title\":\"", "\""), c.shown);
    QPDF pdf;
    pdf.processFile(TextFromPath(dir / "book.pdf").c_str());
    EXPECT_EQ(pdf.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), c.shown);
    // The archive stores its entries uncompressed.
    EXPECT_EQ(Between(AsString(ReadFileBytes(dir / "book.cbz")), "<Title>", "</Title>"), c.shown);
  }
}

JpegProbe Probe(const Bytes& bytes) {
  std::istringstream in(AsString(bytes));
  return ProbeJpeg(in, bytes.size());
}

// The probe of a file from its first and last bytes says what the probe of the whole stream
// says, headers longer than what it reads first included.
TEST(JpegProbeFile, SaysWhatTheWholeFileSays) {
  TempDir dir;
  std::vector<char> scratch;
  const auto page = [](std::size_t padding, bool after, int dpi) {
    SolidJpegOptions options;
    options.padding = padding;
    options.paddingAfterScan = after;
    options.exifDpi = dpi;
    return SolidJpeg(options);
  };
  Bytes cut = page(200 * 1024, true, 0);
  cut.resize(cut.size() - 2);
  const std::pair<const char*, Bytes> cases[] = {
      {"small", page(0, false, 300)},
      {"headers past the first read", page(100 * 1024, false, 300)},
      {"a large scan", page(200 * 1024, true, 150)},
      {"cut short", cut},
      {"no JPEG", TextToBytes("<html>not found</html>")},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    WriteFileBytes(dir / "p.jpg", AsString(bytes));
    const JpegProbe whole = Probe(bytes);
    const JpegProbe file = ProbeJpegFile(dir / "p.jpg", bytes.size(), scratch);
    EXPECT_EQ(file.problem, whole.problem) << file.detail;
    EXPECT_EQ(file.info.width, whole.info.width);
    EXPECT_EQ(file.info.dpiX, whole.info.dpiX);
  }
}

Bytes WithMarker(Bytes jpeg, std::uint8_t from, std::uint8_t to) {
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == from) {
      jpeg[i + 1] = to;
      break;
    }
  }
  return jpeg;
}

TEST(JpegProbe, TellsWhatAPdfCanCarry) {
  SolidJpegOptions o;
  o.width = 123;
  o.height = 45;
  const Bytes good = SolidJpeg(o);
  Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  Bytes headerOnly(good.begin(), good.begin() + 30);
  Bytes padded = good;
  padded.insert(padded.end(), 100, 0);
  Bytes zeroWidth = good;
  for (std::size_t i = 0; i + 8 < zeroWidth.size(); ++i) {
    if (zeroWidth[i] == 0xFF && zeroWidth[i + 1] == 0xC0) zeroWidth[i + 7] = zeroWidth[i + 8] = 0;
  }
  Bytes twelveBit = good;
  for (std::size_t i = 0; i + 4 < twelveBit.size(); ++i) {
    if (twelveBit[i] == 0xFF && twelveBit[i + 1] == 0xC0) twelveBit[i + 4] = 12;
  }
  Bytes noFrame = good;
  noFrame = WithMarker(noFrame, 0xC0, 0xE5);  // the frame header turned into an APP segment

  struct Case {
    const char* what;
    Bytes bytes;
    std::optional<PageProblem> problem;
  } cases[] = {
      {"baseline", good, std::nullopt},
      {"progressive", WithMarker(good, 0xC0, 0xC2), std::nullopt},
      {"zero padding after the end", padded, std::nullopt},
      {"empty", {}, PageProblem::kEmpty},
      {"png", TextToBytes("\x89PNG\r\n\x1A\n\0\0\0\rIHDR"), PageProblem::kNotJpeg},
      {"webp", TextToBytes("RIFF\x10\0\0\0WEBPVP8 "), PageProblem::kNotJpeg},
      {"html error page", TextToBytes("<html><body>404 Not Found</body></html>"), PageProblem::kNotJpeg},
      {"cut in the image data", truncated, PageProblem::kTruncated},
      {"cut in the headers", headerOnly, PageProblem::kTruncated},
      {"zero width", zeroWidth, PageProblem::kBrokenJpeg},
      {"no frame header", noFrame, PageProblem::kBrokenJpeg},
      {"lossless", WithMarker(good, 0xC0, 0xC3), PageProblem::kUnsupportedJpeg},
      {"arithmetic coding", WithMarker(good, 0xC0, 0xC9), PageProblem::kUnsupportedJpeg},
      {"12-bit samples", twelveBit, PageProblem::kUnsupportedJpeg},
  };
  for (const Case& c : cases) {
    const JpegProbe probe = Probe(c.bytes);
    EXPECT_EQ(probe.problem, c.problem) << c.what << ": " << probe.detail;
  }
  const JpegProbe probe = Probe(good);
  EXPECT_EQ(probe.info.width, 123);
  EXPECT_EQ(probe.info.height, 45);
  EXPECT_EQ(probe.info.components, 3);
}

TEST(JpegProbe, ReadsDensityFromJfifThenExif) {
  struct Case {
    const char* what;
    int jfifUnits, jfifX, jfifY, exifDpi;
    double dpiX, dpiY;
  } cases[] = {
      {"none", -1, 0, 0, 0, 0, 0},
      {"jfif dots per inch", 1, 300, 150, 0, 300, 150},
      {"jfif dots per cm", 2, 100, 100, 0, 254, 254},
      {"jfif aspect ratio only", 0, 1, 1, 0, 0, 0},
      {"jfif junk density", 1, 1, 1, 0, 0, 0},
      {"exif", -1, 0, 0, 200, 200, 200},
      {"exif after an aspect-only jfif", 0, 1, 1, 600, 600, 600},
      {"jfif wins over exif", 1, 96, 96, 600, 96, 96},
  };
  for (const Case& c : cases) {
    SolidJpegOptions o;
    o.jfifUnits = c.jfifUnits;
    o.jfifX = c.jfifX;
    o.jfifY = c.jfifY;
    o.exifDpi = c.exifDpi;
    const JpegProbe probe = Probe(SolidJpeg(o));
    ASSERT_FALSE(probe.problem) << c.what << ": " << probe.detail;
    EXPECT_DOUBLE_EQ(probe.info.dpiX, c.dpiX) << c.what;
    EXPECT_DOUBLE_EQ(probe.info.dpiY, c.dpiY) << c.what;
  }
}

// A JPEG whose first segment is an EXIF APP1 holding `tiff` (the TIFF header and what follows).
Bytes WithExif(const Bytes& tiff) {
  Bytes jpeg = SolidJpeg({});
  Bytes app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  app1[2] = static_cast<std::uint8_t>((app1.size() - 2) >> 8);
  app1[3] = static_cast<std::uint8_t>(app1.size() - 2);
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

// A TIFF header and one directory whose XResolution and YResolution point at `rational`; big
// or little endian, the directory at `ifd` (8: right after the header).
Bytes ExifTiff(bool big, std::uint32_t ifd, std::uint32_t rational, std::uint16_t count = 2) {
  Bytes b;
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = 8 * (big ? bytes - 1 - i : i);
      b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  };
  b.push_back(big ? 'M' : 'I'), b.push_back(big ? 'M' : 'I');
  put(42, 2);
  put(ifd, 4);
  put(count, 2);
  put(0x011A, 2), put(5, 2), put(1, 4), put(rational, 4);
  put(0x011B, 2), put(5, 2), put(1, 4), put(rational, 4);
  put(0, 4);               // no next directory
  put(300, 4), put(1, 4);  // the rational 300/1, at offset 38: the last eight bytes
  return b;
}

// Offsets near 2^32 wrapped the bounds checks and read far outside the segment. Each is a
// corrupt header: the page stays out of the PDF like any other broken JPEG.
TEST(JpegProbe, ExifOffsetsOutsideTheSegmentMakeABrokenJpeg) {
  struct Case {
    const char* what;
    Bytes tiff;
    std::optional<PageProblem> problem;
  } cases[] = {
      {"sound, big endian", ExifTiff(true, 8, 38), std::nullopt},
      {"sound, little endian", ExifTiff(false, 8, 38), std::nullopt},
      {"directory offset 0xFFFFFFFE", ExifTiff(true, 0xFFFFFFFE, 38), PageProblem::kBrokenJpeg},
      {"directory offset 0xFFFFFFFE, little endian", ExifTiff(false, 0xFFFFFFFE, 38),
       PageProblem::kBrokenJpeg},
      {"directory offset 0xFFFFFFFF", ExifTiff(true, 0xFFFFFFFF, 38), PageProblem::kBrokenJpeg},
      {"directory just past the end", ExifTiff(true, 46, 38), PageProblem::kBrokenJpeg},
      {"entry count runs past the end", ExifTiff(true, 8, 38, 0xFFFF), PageProblem::kBrokenJpeg},
      {"rational offset 0xFFFFFFF9", ExifTiff(true, 8, 0xFFFFFFF9), PageProblem::kBrokenJpeg},
      {"rational offset 0xFFFFFFF9, little endian", ExifTiff(false, 8, 0xFFFFFFF9),
       PageProblem::kBrokenJpeg},
      {"rational one byte short", ExifTiff(true, 8, 39), PageProblem::kBrokenJpeg},
  };
  for (const Case& c : cases) {
    const JpegProbe probe = Probe(WithExif(c.tiff));
    EXPECT_EQ(probe.problem, c.problem) << c.what << ": " << probe.detail;
  }
  EXPECT_DOUBLE_EQ(Probe(WithExif(ExifTiff(false, 8, 38))).info.dpiX, 300);
}

TEST(JpegProbe, APageWithABrokenExifIsLeftOutOfThePdfWithItsReason) {
  TempDir dir;
  WritePage(dir.Path(), "pages/1.jpg", SolidJpeg({}));
  WritePage(dir.Path(), "pages/2.jpg", WithExif(ExifTiff(true, 0xFFFFFFFE, 38)));
  WritePage(dir.Path(), "pages/3.jpg", WithExif(ExifTiff(false, 8, 0xFFFFFFF9)));
  const ReaderReport report = WriteReader(
      {dir.Path(), "T", {"pages/1.jpg", "pages/2.jpg", "pages/3.jpg"}}, {false, true, false});
  EXPECT_TRUE(report.Ok());
  EXPECT_EQ(report.written, std::vector<Text>{"book.pdf"});
  ASSERT_EQ(report.leftOutOfPdf.size(), 2u);
  EXPECT_EQ(report.leftOutOfPdf[0].name, "pages/2.jpg");
  EXPECT_EQ(report.leftOutOfPdf[0].reason, PageProblem::kBrokenJpeg);
  EXPECT_EQ(report.leftOutOfPdf[1].name, "pages/3.jpg");
  EXPECT_EQ(report.leftOutOfPdf[1].reason, PageProblem::kBrokenJpeg);
}

namespace fs = std::filesystem;

// A book whose PDF and archive take a while to write: every page a link to one padded JPEG
// of a megabyte.
constexpr int kBigBookPages = 200;

std::vector<Text> BigBook(const fs::path& folder) {
  SolidJpegOptions o;
  o.padding = 1 << 20;
  WritePage(folder, "pages/1.jpg", SolidJpeg(o));
  std::vector<Text> pages = {"pages/1.jpg"};
  for (int n = 2; n <= kBigBookPages; ++n) {
    pages.push_back("pages/" + std::to_string(n) + ".jpg");
    fs::create_hard_link(folder / "pages/1.jpg", folder / pages.back());
  }
  return pages;
}

// The names in `folder` (not below it) that start with `prefix`.
std::vector<std::string> NamesStartingWith(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

// Runs `write` and cancels `cancel` from another thread once a file named `prefix`... has
// appeared in `folder`, that is, once the writing of that file is under way.
template <typename Write>
auto CancelOnceUnderWay(const fs::path& folder, const std::string& prefix, CancelToken& cancel,
                        Write write) {
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    WaitFor([&] { return done || !NamesStartingWith(folder, prefix).empty(); },
            std::chrono::seconds(60));
    cancel.Cancel();
  });
  auto result = write();
  done = true;
  watcher.join();
  return result;
}

// Cancelled while a file is written (or before anything is): that file is given up, its
// partial file removed and an older file of its name kept as it was; files finished before
// stay, files after it are not begun.
TEST(ReaderCancel, GivesUpTheFileUnderWayAndLeavesNoPartialFile) {
  struct Case {
    const char* what;
    ReaderFormats formats;
    const char* underWay;  // nullptr: cancelled before the writing starts
    std::vector<Text> written;
  } cases[] = {
      {"during the PDF", {true, true, true}, "book.pdf.tmp", {"index.html"}},
      {"during the archive", {false, false, true}, "book.cbz.tmp", {}},
      {"before the start", {true, true, true}, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::vector<Text> pages = BigBook(dir.Path());
    WriteFileBytes(dir / "book.pdf", "older pdf");
    WriteFileBytes(dir / "book.cbz", "older cbz");
    CancelToken cancel;
    const ReaderBook book{dir.Path(), "T", pages};
    ReaderReport report;
    if (c.underWay != nullptr) {
      report = CancelOnceUnderWay(dir.Path(), c.underWay, cancel,
                                  [&] { return WriteReader(book, c.formats, &cancel); });
    } else {
      cancel.Cancel();
      report = WriteReader(book, c.formats, &cancel);
    }
    EXPECT_TRUE(report.cancelled);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(report.written, c.written);
    EXPECT_EQ(fs::exists(dir / "index.html"), !c.written.empty());
    EXPECT_EQ(AsString(ReadFileBytes(dir / "book.pdf")), "older pdf");
    EXPECT_EQ(AsString(ReadFileBytes(dir / "book.cbz")), "older cbz");
    for (const char* file : {"index.html", "book.pdf", "book.cbz"}) {
      EXPECT_EQ(NamesStartingWith(dir.Path(), std::string(file) + ".tmp"),
                std::vector<std::string>{});
    }
  }
}

// The writers themselves stop part-way: what they return says the file is not whole (a
// writer that ran to the end would return success, the cancel seen too late).
TEST(ReaderCancel, ThePdfAndArchiveWritersStopPartWay) {
  TempDir dir;
  const std::vector<Text> pages = BigBook(dir.Path());
  std::ifstream in(dir / "pages/1.jpg", std::ios::binary);
  const std::uint64_t size = fs::file_size(dir / "pages/1.jpg");
  const JpegProbe probe = ProbeJpeg(in, size);
  ASSERT_FALSE(probe.problem) << probe.detail;
  std::vector<PdfPage> pdfPages;
  std::vector<CbzEntry> entries;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    pdfPages.push_back(
        {dir.Path() / PathFromText(pages[i]), size, static_cast<int>(i + 1), probe.info});
    entries.push_back({dir.Path() / PathFromText(pages[i]),
                       CbzEntryName(static_cast<int>(i + 1), 200, pages[i])});
  }
  CancelToken pdfCancel;
  const Text pdf = CancelOnceUnderWay(dir.Path(), "out.pdf", pdfCancel, [&] {
    return WritePdf(dir / "out.pdf", "T", pdfPages, &pdfCancel);
  });
  EXPECT_NE(pdf, "");
  EXPECT_LT(fs::file_size(dir / "out.pdf"), size * pages.size());
  CancelToken cbzCancel;
  const Text cbz = CancelOnceUnderWay(dir.Path(), "out.cbz", cbzCancel, [&] {
    return WriteCbz(dir / "out.cbz", "T", entries, &cbzCancel);
  });
  EXPECT_NE(cbz, "");
  // A stopped archive is removed.
  EXPECT_EQ(NamesStartingWith(dir.Path(), "out.cbz"), std::vector<std::string>{});
}

TEST(ViewerText, EscapesForAScriptElementAndForUrls) {
  EXPECT_EQ(JsonString("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(JsonString("</script><!--&"), R"("\u003c/script\u003e\u003c!--\u0026")");
  EXPECT_EQ(JsonString("x\xE2\x80\xA8y\xE2\x80\xA9z\n"), R"("x\u2028y\u2029z\u000a")");
  EXPECT_EQ(JsonString("bad\xFF"), "\"bad\xEF\xBF\xBD\"");
  EXPECT_EQ(HtmlEscape("<b>\"A&B\"</b>"), "&lt;b&gt;&quot;A&amp;B&quot;&lt;/b&gt;");
  EXPECT_EQ(RelativeUrl("pages/a b#1%.jpg"), "pages/a%20b%231%25.jpg");
  EXPECT_EQ(RelativeUrl("pages/\xE9\xA1\xB5.jpg"), "pages/%E9%A1%B5.jpg");
}

// The viewer page is written in the run's language: its words, the page's language, and the
// page numbers the script puts into its sentences; a title keeps its braces.
TEST(ViewerText, SpeaksTheRunsLanguage) {
  const Text chinese = MakeViewerHtml("{{noPages}}", {{"pages/1.jpg", false, ""}});
  EXPECT_NE(chinese.find("<html lang=\"zh-CN\">"), Text::npos);
  EXPECT_NE(chinese.find("title=\"第一页 (Home)\" aria-label=\"第一页\""), Text::npos);
  EXPECT_NE(chinese.find("head.textContent = \"第 \" + p + \" 页未能下载\";"), Text::npos);

  const ScopedTextLanguage english(Language::kEnglish);
  const Text page = MakeViewerHtml("{{noPages}}", {{"pages/1.jpg", false, ""}});
  EXPECT_NE(page.find("<html lang=\"en\">"), Text::npos);
  EXPECT_NE(page.find("title=\"First page (Home)\" aria-label=\"First page\""), Text::npos);
  EXPECT_NE(page.find("$(\"prev\").title = \"Previous page (\u2192)\";"), Text::npos);
  EXPECT_NE(page.find("head.textContent = \"Page \" + p + \" could not be downloaded\";"),
            Text::npos);
  EXPECT_NE(page.find("img.alt = \"Page \" + p;"), Text::npos);
  EXPECT_NE(page.find("empty.textContent = \"This book has no pages\";"), Text::npos);
  EXPECT_NE(page.find("<title>{{noPages}}</title>"), Text::npos);
  // Nothing left in Chinese (U+4E00..U+9FFF start with the bytes E4..E9) and no slot unfilled:
  // the braces left are the title's, in <title> and in the book's data.
  for (const unsigned char lead : {0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9}) {
    EXPECT_EQ(page.find(static_cast<char>(lead)), Text::npos) << std::hex << int{lead};
  }
  std::size_t braces = 0;
  for (std::size_t at = page.find("{{"); at != Text::npos; at = page.find("{{", at + 2)) ++braces;
  EXPECT_EQ(braces, 2u);
}

}  // namespace
}  // namespace bf
