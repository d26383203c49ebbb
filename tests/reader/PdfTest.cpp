// book.pdf, checked from outside with poppler's tools and read back with qpdf.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>

#include "reader/Reader.h"
#include "tests/reader/ReaderTestSupport.h"
#include "tests/reader/ReaderTools.h"

namespace bf {
namespace {

namespace fs = std::filesystem;

// The value of one "Name:   value" line of pdfinfo's output.
std::string InfoField(const std::string& output, const std::string& name) {
  const std::string text = "\n" + output;
  const std::size_t at = text.find("\n" + name + ":");
  if (at == std::string::npos) return "(no " + name + " line in:\n" + output + ")";
  const std::size_t from = text.find_first_not_of(' ', at + name.size() + 2);
  return text.substr(from, text.find('\n', from) - from);
}

class PdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HaveTool("pdfinfo") && HaveTool("pdfimages"))
        << "poppler-utils is missing: run scripts/install-deps.sh";
  }

  // Every file in the folder with its bytes, to show that writing the reader changed none.
  std::map<fs::path, std::string> Snapshot() const {
    std::map<fs::path, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(m_dir.Path())) {
      if (e.is_regular_file()) files[e.path()] = AsString(ReadFileBytes(e.path()));
    }
    return files;
  }

  TempDir m_dir;
};

// 25 listed pages: page 3 never arrived, page 7 is a PNG under a .jpg name, page 12 an HTML
// error page, page 20 was cut short. The rest are JPEGs, some naming a density.
TEST_F(PdfTest, CarriesEveryUsableJpegUntouchedAndReportsTheRest) {
  ReaderBook book{m_dir.Path(), "\xE4\xB8\xAD\xE6\x96\x87 <b>&", {}};
  std::vector<Bytes> expected;
  std::vector<std::string> sizes;
  for (int n = 1; n <= 25; ++n) {
    const std::string name = "pages/" + std::to_string(n) + ".jpg";
    book.pages.push_back(name);
    SolidJpegOptions o = PageColour(n);
    o.width = 40 + n;
    o.height = 60;
    if (n == 1) o.jfifUnits = 1, o.jfifX = o.jfifY = 144;      // 41x60 px -> 20.5x30 pt
    if (n == 2) o.jfifUnits = 2, o.jfifX = o.jfifY = 100;      // 254 dpi
    if (n == 4) o.exifDpi = 36;                                // 44x60 px -> 88x120 pt
    Bytes bytes = SolidJpeg(o);
    if (n == 3) continue;
    if (n == 7) bytes = TextToBytes("\x89PNG\r\n\x1A\n\0\0\0\rIHDR rest of a png");
    if (n == 12) bytes = TextToBytes("<html><title>404</title></html>");
    if (n == 20) bytes.resize(bytes.size() - 10);
    WritePage(m_dir.Path(), name, bytes);
    if (n != 7 && n != 12 && n != 20) expected.push_back(bytes);
  }
  WriteFileBytes(m_dir / "Default.html", "<title>x</title>");
  const auto before = Snapshot();

  const ReaderReport report = WriteReader(book, {false, true, false});
  EXPECT_TRUE(report.Ok());
  EXPECT_EQ(report.written, std::vector<Text>{"book.pdf"});
  EXPECT_EQ(report.missingPages, std::vector<Text>{"pages/3.jpg"});
  ASSERT_EQ(report.leftOutOfPdf.size(), 4u);
  const std::pair<const char*, PageProblem> leftOut[] = {{"pages/3.jpg", PageProblem::kMissing},
                                                        {"pages/7.jpg", PageProblem::kNotJpeg},
                                                        {"pages/12.jpg", PageProblem::kNotJpeg},
                                                        {"pages/20.jpg", PageProblem::kTruncated}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(report.leftOutOfPdf[i].name, leftOut[i].first);
    EXPECT_EQ(report.leftOutOfPdf[i].reason, leftOut[i].second) << report.leftOutOfPdf[i].detail;
  }

  // Fetched files are untouched and no temporary file is left.
  auto after = Snapshot();
  ASSERT_EQ(after.erase(m_dir / "book.pdf"), 1u);
  EXPECT_EQ(after, before);

  const std::string pdf = (m_dir / "book.pdf").string();
  const CommandResult info = RunCommand("pdfinfo -f 1 -l 3 " + Quote(pdf));
  ASSERT_EQ(info.status, 0) << info.output;
  EXPECT_EQ(InfoField(info.output, "Pages"), "21");
  EXPECT_EQ(InfoField(info.output, "Title"), "\xE4\xB8\xAD\xE6\x96\x87 <b>&");
  EXPECT_EQ(InfoField(info.output, "Page    1 size"), "20.5 x 30 pts");
  EXPECT_EQ(InfoField(info.output, "Page    2 size"), "11.9055 x 17.0079 pts");
  EXPECT_EQ(InfoField(info.output, "Page    3 size"), "88 x 120 pts");
  const CommandResult plain = RunCommand("pdfinfo -f 4 -l 4 " + Quote(pdf));
  // No density named: 150 dpi, 45x60 px -> 21.6x28.8 pt.
  EXPECT_EQ(InfoField(plain.output, "Page    4 size"), "21.6 x 28.8 pts");

  const fs::path images = m_dir / "out";
  fs::create_directory(images);
  const CommandResult extract = RunCommand("pdfimages -all " + Quote(pdf) + " " + Quote((images / "p").string()));
  ASSERT_EQ(extract.status, 0) << extract.output;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(images)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), expected.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].extension(), ".jpg");
    EXPECT_TRUE(ReadFileBytes(files[i]) == expected[i]) << "image " << i << " differs";
  }

  // Labels follow the page list across the gaps; an outline entry every ten pages.
  QPDF q;
  q.processFile(pdf.c_str());
  QPDFPageLabelDocumentHelper labels(q);
  const std::map<int, int> labelOf = {{0, 1}, {1, 2}, {2, 4}, {5, 8}, {9, 13}, {16, 21}, {20, 25}};
  for (const auto& [index, number] : labelOf) {
    auto label = labels.getLabelForPage(index);
    EXPECT_EQ(label.getKey("/S").getName(), "/D") << index;
    const long long start = label.getKey("/St").isInteger() ? label.getKey("/St").getIntValue() : 1;
    EXPECT_EQ(start, number) << "PDF page index " << index;
  }
  // A book that does not say how it is divided gets no outline of page counts.
  EXPECT_FALSE(q.getRoot().hasKey("/Outlines"));
}

// The library's structure is the outline: nested parts at their first pages (the first page
// the PDF holds from there on, when that one is left out), a statement of rights first; what
// the library says of the book is the document's information.
TEST_F(PdfTest, TheBooksPartsAreItsOutline) {
  ReaderBook book{m_dir.Path(), "T", {}};
  for (int n = 1; n <= 6; ++n) {
    book.pages.push_back("pages/" + std::to_string(n) + ".jpg");
    if (n != 3) WritePage(m_dir.Path(), book.pages.back(), SolidJpeg(PageColour(n)));
  }
  book.contents = {{"Part one", 0, {{"Chapter 1", 1, {{"Section \xC2\xA7", 2}}}}},
                   {"Part two", 4, {}},
                   {"After the end", 9, {}}};
  book.about = {"Anon.",
                "A book of hours",
                "http://creativecommons.org/licenses/by/4.0/",
                "Attribution: The Library",
                "la",
                "https://127.0.0.1/iiif/b1/manifest"};
  ASSERT_TRUE(WriteReader(book, {false, true, false}).Ok());
  const std::string pdf = (m_dir / "book.pdf").string();
  const CommandResult check = RunCommand("qpdf --check " + Quote(pdf));
  EXPECT_EQ(check.status, 0) << check.output;

  QPDF q;
  q.processFile(pdf.c_str());
  const auto pages = QPDFPageDocumentHelper(q).getAllPages();
  ASSERT_EQ(pages.size(), 5u);
  QPDFOutlineDocumentHelper outline(q);
  const std::function<std::string(std::vector<QPDFOutlineObjectHelper>, int)> list =
      [&](std::vector<QPDFOutlineObjectHelper> items, int depth) {
        std::string out;
        for (auto& item : items) {
          int page = -1;
          for (std::size_t i = 0; i < pages.size(); ++i) {
            if (item.getDestPage().getObjGen() == pages[i].getObjectHandle().getObjGen()) {
              page = static_cast<int>(i);
            }
          }
          out += std::string(2 * depth, ' ') + item.getTitle() + " @" + std::to_string(page) + "\n";
          out += list(item.getKids(), depth + 1);
        }
        return out;
      };
  EXPECT_EQ(list(outline.getTopLevelOutlines(), 0),
            "Attribution: The Library \xE2\x80\x94 http://creativecommons.org/licenses/by/4.0/ @0\n"
            "Part one @0\n"
            "  Chapter 1 @1\n"
            "    Section \xC2\xA7 @2\n"  // page 3 is missing: the next page the PDF holds
            "Part two @3\n");
  const CommandResult info = RunCommand("pdfinfo " + Quote(pdf));
  EXPECT_EQ(InfoField(info.output, "Author"), "Anon.");
  EXPECT_EQ(InfoField(info.output, "Subject"), "A book of hours");
  EXPECT_EQ(InfoField(info.output, "Keywords"), "https://127.0.0.1/iiif/b1/manifest");
}

TEST_F(PdfTest, NoUsablePageWritesNoPdfButSaysWhy) {
  WritePage(m_dir.Path(), "pages/1.jpg", TextToBytes("<html>error</html>"));
  WritePage(m_dir.Path(), "pages/2.jpg", {});
  const ReaderReport report =
      WriteReader({m_dir.Path(), "T", {"pages/1.jpg", "pages/2.jpg", "pages/3.jpg"}}, {true, true, false});
  EXPECT_EQ(report.written, std::vector<Text>{"index.html"});
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors[0].file, "book.pdf");
  EXPECT_EQ(report.errors[0].kind, ReaderFileProblem::kNoUsablePage);
  ASSERT_EQ(report.leftOutOfPdf.size(), 3u);
  EXPECT_EQ(report.leftOutOfPdf[1].reason, PageProblem::kEmpty);
  EXPECT_FALSE(fs::exists(m_dir / "book.pdf"));
  EXPECT_FALSE(fs::exists(m_dir / "book.pdf.tmp"));
}

// A WebP page (as HTML5 flipbook exports serve them) goes in as a JPEG made from it, said once;
// one that does not decode stays out. The archive and the viewer keep the files as they are.
TEST_F(PdfTest, WebpPagesGoInAsJpegMadeFromThem) {
  WritePage(m_dir.Path(), "pages/1.jpg", SolidJpeg({}));
  const CommandResult made =
      RunCommand("vips black " + Quote((m_dir / "pages/2.webp").string()) + " 30 20 --bands 3");
  ASSERT_EQ(made.status, 0) << made.output;
  Bytes broken = {'R', 'I', 'F', 'F', 0x20, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '};
  broken.resize(40, '.');
  WritePage(m_dir.Path(), "pages/3.webp", broken);
  const ReaderReport report = WriteReader(
      {m_dir.Path(), "T", {"pages/1.jpg", "pages/2.webp", "pages/3.webp"}}, {false, true, true});
  EXPECT_EQ(report.convertedForPdf, 1);
  ASSERT_EQ(report.leftOutOfPdf.size(), 1u);
  EXPECT_EQ(report.leftOutOfPdf[0].name, "pages/3.webp");
  EXPECT_TRUE(report.leftOutOfCbz.empty());
  const CommandResult images =
      RunCommand("pdfimages -list " + Quote((m_dir / "book.pdf").string()));
  EXPECT_EQ(images.status, 0);
  EXPECT_NE(images.output.find("   30    20  rgb     3   8  jpeg"), std::string::npos)
      << images.output;
}

TEST_F(PdfTest, AFailedWriteLeavesNoPartialFile) {
  WritePage(m_dir.Path(), "pages/1.jpg", SolidJpeg({}));
  // A folder where book.pdf should go: the final rename cannot replace it.
  fs::create_directories(m_dir / "book.pdf" / "keep");
  const ReaderReport report = WriteReader({m_dir.Path(), "T", {"pages/1.jpg"}}, {false, true, false});
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors[0].kind, ReaderFileProblem::kWriteFailed);
  EXPECT_TRUE(report.written.empty());
  EXPECT_TRUE(fs::is_directory(m_dir / "book.pdf" / "keep"));
  EXPECT_FALSE(fs::exists(m_dir / "book.pdf.tmp"));
}

TEST_F(PdfTest, AsciiTitleIsPlainAndOthersAreUtf16) {
  WritePage(m_dir.Path(), "pages/1.jpg", SolidJpeg({}));
  for (const char* title : {"Plain (1)", "Caf\xC3\xA9"}) {
    ASSERT_TRUE(WriteReader({m_dir.Path(), title, {"pages/1.jpg"}}, {false, true, false}).Ok());
    QPDF q;
    q.processFile((m_dir / "book.pdf").c_str());
    const std::string raw = q.getTrailer().getKey("/Info").getKey("/Title").getStringValue();
    if (std::string(title) == "Plain (1)") {
      EXPECT_EQ(raw, title);
    } else {
      EXPECT_EQ(raw, std::string("\xFE\xFF\0C\0a\0f\0\xE9", 10));
    }
  }
}

// Pages 1-5 with the book's own labels; page 2 never arrived, page 4 has no label. Each PDF
// page keeps its page's label, the unlabelled one its page-list number, every JPEG its bytes.
TEST_F(PdfTest, LabelsEachPageAsTheBookDoes) {
  ReaderBook book{m_dir.Path(), "T", {}};
  book.pageLabels = {"Cover", "ii", "f. 1r", "", "\xE4\xB8\xAD 5"};
  std::vector<Bytes> expected;
  for (int n = 1; n <= 5; ++n) {
    book.pages.push_back("pages/" + std::to_string(n) + ".jpg");
    if (n == 2) continue;
    expected.push_back(SolidJpeg(PageColour(n)));
    WritePage(m_dir.Path(), book.pages.back(), expected.back());
  }
  ASSERT_TRUE(WriteReader(book, {false, true, false}).Ok());
  const std::string pdf = (m_dir / "book.pdf").string();
  const CommandResult check = RunCommand("qpdf --check " + Quote(pdf));
  EXPECT_EQ(check.status, 0) << check.output;

  QPDF q;
  q.processFile(pdf.c_str());
  QPDFObjectHandle nums = q.getRoot().getKey("/PageLabels").getKey("/Nums");
  ASSERT_EQ(nums.getArrayNItems(), 8) << nums.unparse();
  const std::string utf16 = std::string("\xFE\xFF\x4E\x2D\0 \0" "5", 8);
  const std::pair<int, std::string> labelled[] = {{0, "Cover"}, {1, "f. 1r"}, {3, utf16}};
  for (const auto& [index, text] : labelled) {
    SCOPED_TRACE(index);
    EXPECT_EQ(nums.getArrayItem(2 * index).getIntValue(), index);
    QPDFObjectHandle label = nums.getArrayItem(2 * index + 1);
    EXPECT_EQ(label.getKey("/P").getStringValue(), text);
    EXPECT_FALSE(label.hasKey("/S"));
    EXPECT_FALSE(label.hasKey("/St"));
  }
  EXPECT_EQ(nums.getArrayItem(4).getIntValue(), 2);
  EXPECT_EQ(nums.getArrayItem(5).unparse(), "<< /S /D /St 4 >>");
  EXPECT_EQ(QPDFPageLabelDocumentHelper(q).getLabelForPage(3).getKey("/P").getUTF8Value(),
            "\xE4\xB8\xAD 5");

  const fs::path images = m_dir / "out";
  fs::create_directory(images);
  const CommandResult extract = RunCommand("pdfimages -all " + Quote(pdf) + " " + Quote((images / "p").string()));
  ASSERT_EQ(extract.status, 0) << extract.output;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(images)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), expected.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_TRUE(ReadFileBytes(files[i]) == expected[i]) << "image " << i << " differs";
  }

  // Labels that do not match the pages one for one are not used.
  book.pageLabels.pop_back();
  ASSERT_TRUE(WriteReader(book, {false, true, false}).Ok());
  QPDF shorter;
  shorter.processFile(pdf.c_str());
  EXPECT_EQ(shorter.getRoot().getKey("/PageLabels").unparse(), "<< /Nums [ 0 << /S /D >> 1 << /S /D /St 3 >> ] >>");
}

// What the first view of a PDF reader is asked for: the reading direction, and a cover alone
// then facing pages, or one page at a time. A flipbook asks for neither.
TEST_F(PdfTest, AsksForTheBooksDirectionAndLayout) {
  WritePage(m_dir.Path(), "pages/1.jpg", SolidJpeg({}));
  WritePage(m_dir.Path(), "pages/2.jpg", SolidJpeg({}));
  const struct {
    const char* name;
    bool rightToLeft;
    std::optional<bool> paged;
    const char* direction;  // "" = none
    const char* layout;
  } cases[] = {
      {"flipbook", false, std::nullopt, "", ""},
      {"paged", false, true, "", "/TwoPageRight"},
      {"paged right to left", true, true, "/R2L", "/TwoPageRight"},
      {"one page right to left", true, false, "/R2L", "/SinglePage"},
      {"one page", false, false, "", "/SinglePage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderBook book{m_dir.Path(), "T", {"pages/1.jpg", "pages/2.jpg"}};
    book.rightToLeft = c.rightToLeft;
    book.paged = c.paged;
    ASSERT_TRUE(WriteReader(book, {false, true, false}).Ok());
    QPDF q;
    q.processFile((m_dir / "book.pdf").c_str());
    QPDFObjectHandle root = q.getRoot();
    QPDFObjectHandle preferences = root.getKey("/ViewerPreferences");
    EXPECT_TRUE(preferences.getKey("/DisplayDocTitle").getBoolValue());
    EXPECT_EQ(preferences.hasKey("/Direction") ? preferences.getKey("/Direction").getName() : "", c.direction);
    EXPECT_EQ(root.hasKey("/PageLayout") ? root.getKey("/PageLayout").getName() : "", c.layout);
  }
}

}  // namespace
}  // namespace bf
