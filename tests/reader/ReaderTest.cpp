// Format choice, start-page titles, a page the JPEG check refuses, and stopping the writing
// part-way.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <qpdf/QPDF.hh>
#include <sstream>
#include <thread>

#include "base/Path.h"
#include "image/JpegProbe.h"
#include "reader/CbzBook.h"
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

TEST(ReaderJpegCheck, APageWithABrokenExifIsLeftOutOfThePdfWithItsReason) {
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
  const image::JpegProbe probe = image::ProbeJpeg(in, size);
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
