#include "reader/PdfBook.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_OStream.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Path.h"
#include "base/Utf8.h"
#include "image/WebpPage.h"

namespace bf::reader {

namespace {

using Obj = QPDFObjectHandle;

// Pages larger than this (in default user units) are scaled through /UserUnit; viewers clamp
// bigger boxes.
constexpr double kMaxPagePoints = 14400;

struct Cancelled : std::runtime_error {
  Cancelled() : std::runtime_error("cancelled") {}
};

void StopIfCancelled(const CancelToken* cancel) {
  if (cancel != nullptr && cancel->Cancelled()) throw Cancelled();
}

// Passes the writer's output on, and ends the writing at the next piece once cancelled: the
// writer has no other way out.
class StopOnCancel : public Pipeline {
 public:
  StopOnCancel(const CancelToken* cancel, Pipeline* next)
      : Pipeline("stop on cancel", next), m_cancel(cancel) {}

  void write(unsigned char const* data, size_t len) override {
    StopIfCancelled(m_cancel);
    getNext()->write(data, len);
  }
  void finish() override { getNext()->finish(); }

 private:
  const CancelToken* m_cancel;
};

// Reads each image from disk at the moment its stream is written, so only one is in memory.
// The writer holds every stream whole before it writes it (it puts /Length first): the file
// goes to it in a single piece, so its copy is sized once instead of grown chunk by chunk,
// and the piece comes from one buffer kept for the whole book.
class ImageFiles : public QPDFObjectHandle::StreamDataProvider {
 public:
  explicit ImageFiles(const CancelToken* cancel) : m_cancel(cancel) {}

  void Add(QPDFObjGen og, const PdfPage* page) { m_pages[og] = page; }

  void provideStreamData(QPDFObjGen const& og, Pipeline* pipeline) override {
    StopIfCancelled(m_cancel);
    const PdfPage& page = *m_pages.at(og);
    if (page.webp) {
      Text detail;
      const std::optional<Bytes> jpeg = image::WebpAsJpeg(page.file, page.size, detail);
      if (!jpeg) throw std::runtime_error(TextFromPath(page.file) + ": " + detail);
      pipeline->write(jpeg->data(), jpeg->size());
      return;
    }
    std::ifstream in(page.file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + TextFromPath(page.file));
    // One byte more than probed shows a file that grew.
    const std::size_t want = static_cast<std::size_t>(page.size) + 1;
    if (m_buffer.size() < want) m_buffer.resize(want);
    in.read(m_buffer.data(), static_cast<std::streamsize>(want));
    const auto got = static_cast<std::uint64_t>(in.gcount());
    if (in.bad() || got != page.size) {
      throw std::runtime_error(TextFromPath(page.file) + " changed while the PDF was written");
    }
    pipeline->write(reinterpret_cast<unsigned char*>(m_buffer.data()), static_cast<size_t>(got));
  }

 private:
  const CancelToken* m_cancel;
  std::map<QPDFObjGen, const PdfPage*> m_pages;
  std::vector<char> m_buffer;
};

// The writer holds each image twice while it writes it (the data it buffers, and a copy of
// it), then lets both go. At the top of the heap the allocator would hand that room back to
// the system after every page and fault it in afresh for the next: the cost of a PDF was
// that, page by page. A block larger than both, taken and let go before the writing, is what
// makes it keep that much (a block given back raises its threshold for handing room back to
// twice the block's size).
void KeepRoomForImages(const std::vector<PdfPage>& pages) {
  std::uint64_t largest = 0;
  for (const PdfPage& page : pages) largest = std::max(largest, page.size);
  constexpr std::uint64_t kAtLeast = 256 * 1024;  // above where blocks are mapped on their own
  constexpr std::uint64_t kAtMost = 16 << 20;     // the allocator honours up to 32 MiB
  const auto size = static_cast<std::size_t>(std::clamp(2 * largest + 4096, kAtLeast, kAtMost));
  // Through a volatile pointer: the pair would otherwise be optimized away.
  void* volatile block = std::malloc(size);
  std::free(block);
}

// PDF text strings: plain when ASCII, else UTF-16BE with a byte order mark.
Obj PdfText(const Text& utf8) {
  if (IsAscii(utf8)) return Obj::newString(utf8);
  return Obj::newString(QUtil::utf8_to_utf16(utf8));
}

Text Number(double value) {
  Text text = QUtil::double_to_string(value, 4);
  if (text.find('.') != Text::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// A page with a label of its own gets an entry of just that text. The others are numbered by
// their page-list position: one entry each time that numbering jumps (a page was left out
// before it, or a labelled page came between).
Obj PageLabels(const std::vector<PdfPage>& pages) {
  Obj nums = Obj::newArray();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    Obj label;
    if (!pages[i].label.empty()) {
      label = Obj::newDictionary();
      label.replaceKey("/P", PdfText(pages[i].label));
    } else {
      if (i > 0 && pages[i - 1].label.empty() && pages[i].number == pages[i - 1].number + 1) {
        continue;
      }
      label = Obj::parse("<< /S /D >>");
      if (pages[i].number != 1) label.replaceKey("/St", Obj::newInteger(pages[i].number));
    }
    nums.appendItem(Obj::newInteger(static_cast<long long>(i)));
    nums.appendItem(label);
  }
  Obj tree = Obj::newDictionary();
  tree.replaceKey("/Nums", nums);
  return tree;
}

// Outline entries for the parts, each at the first page the PDF holds from the part's own on;
// a statement of rights first. Linked as the format wants: /Parent, /Prev, /Next, /First,
// /Last and the open /Count of each level.
class OutlineWriter {
 public:
  OutlineWriter(QPDF& pdf, const std::vector<Obj>& pageObjects, const std::vector<PdfPage>& pages)
      : m_pdf(pdf), m_pageObjects(pageObjects), m_pages(pages) {}

  // The /Outlines root, or null when there is nothing to put in it.
  Obj Write(const std::vector<ReaderPart>& contents, const Text& statement) {
    Obj root = m_pdf.makeIndirectObject(Obj::parse("<< /Type /Outlines >>"));
    std::vector<Obj> items;
    if (!statement.empty()) items.push_back(Item(statement, 0, root));
    for (const ReaderPart& part : contents) {
      if (std::optional<Obj> item = Part(part, root, 0)) items.push_back(*item);
    }
    if (items.empty()) return Obj::newNull();
    Link(root, items);
    return root;
  }

 private:
  static constexpr int kMostLevels = 16;

  // The PDF page of the book's page `bookPage`, or of the first one after it the PDF holds.
  std::optional<std::size_t> PdfPageOf(std::size_t bookPage) const {
    for (std::size_t i = 0; i < m_pages.size(); ++i) {
      if (static_cast<std::size_t>(m_pages[i].number - 1) >= bookPage) return i;
    }
    return std::nullopt;
  }

  Obj Item(const Text& title, std::size_t pdfPage, const Obj& parent) {
    Obj item = Obj::newDictionary();
    item.replaceKey("/Title", PdfText(title));
    item.replaceKey("/Parent", parent);
    Obj dest = Obj::newArray();
    dest.appendItem(m_pageObjects[pdfPage]);
    dest.appendItem(Obj::newName("/Fit"));
    item.replaceKey("/Dest", dest);
    return m_pdf.makeIndirectObject(item);
  }

  std::optional<Obj> Part(const ReaderPart& part, const Obj& parent, int level) {
    const std::optional<std::size_t> page = PdfPageOf(part.page);
    if (!page || level >= kMostLevels) return std::nullopt;
    Obj item = Item(part.title, *page, parent);
    std::vector<Obj> children;
    for (const ReaderPart& child : part.parts) {
      if (std::optional<Obj> read = Part(child, item, level + 1)) children.push_back(*read);
    }
    if (!children.empty()) Link(item, children);
    return item;
  }

  // The open entries below `parent`, counted as /Count wants them.
  static long long Open(Obj item) {
    Obj count = item.getKey("/Count");
    return count.isInteger() ? count.getIntValue() : 0;
  }

  static void Link(Obj& parent, const std::vector<Obj>& items) {
    long long open = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      Obj item = items[i];
      if (i > 0) item.replaceKey("/Prev", items[i - 1]);
      if (i + 1 < items.size()) item.replaceKey("/Next", items[i + 1]);
      open += 1 + Open(item);
    }
    parent.replaceKey("/First", items.front());
    parent.replaceKey("/Last", items.back());
    parent.replaceKey("/Count", Obj::newInteger(open));
  }

  QPDF& m_pdf;
  const std::vector<Obj>& m_pageObjects;
  const std::vector<PdfPage>& m_pages;
};

}  // namespace

double PagePoints(int pixels, double dpi) { return pixels * 72.0 / (dpi > 0 ? dpi : kUnsaidDpi); }

Text WritePdf(const std::filesystem::path& out, const Text& title,
              const std::vector<PdfPage>& pages, const CancelToken* cancel,
              const PdfReading& reading, const std::vector<ReaderPart>& contents,
              const ReaderAbout& about) {
  try {
    QPDF pdf;
    pdf.emptyPDF();
    auto images = std::make_shared<ImageFiles>(cancel);
    Obj pagesNode = pdf.getRoot().getKey("/Pages");
    Obj kids = Obj::newArray();
    std::vector<Obj> pageObjects;
    bool userUnit = false;

    for (const PdfPage& page : pages) {
      StopIfCancelled(cancel);
      const image::JpegInfo& info = page.info;
      Obj image = pdf.newStream();
      Obj dict = image.getDict();
      dict.replaceKey("/Type", Obj::newName("/XObject"));
      dict.replaceKey("/Subtype", Obj::newName("/Image"));
      dict.replaceKey("/Width", Obj::newInteger(info.width));
      dict.replaceKey("/Height", Obj::newInteger(info.height));
      dict.replaceKey("/BitsPerComponent", Obj::newInteger(8));
      dict.replaceKey("/ColorSpace", Obj::newName(info.components == 1   ? "/DeviceGray"
                                                  : info.components == 3 ? "/DeviceRGB"
                                                                         : "/DeviceCMYK"));
      if (info.adobeCmyk) dict.replaceKey("/Decode", Obj::parse("[1 0 1 0 1 0 1 0]"));
      image.replaceStreamData(images, Obj::newName("/DCTDecode"), Obj::newNull());
      // Written as given: else the writer first tries to recompress the stream, finds it
      // cannot, and asks for the data a second time.
      image.setFilterOnWrite(false);
      images->Add(image.getObjGen(), &page);

      double w = PagePoints(info.width, info.dpiX), h = PagePoints(info.height, info.dpiY);
      double unit = 1;
      if (std::max(w, h) > kMaxPagePoints) {
        unit = std::ceil(std::max(w, h) / kMaxPagePoints);
        w /= unit, h /= unit;
        userUnit = true;
      }
      const Text wt = Number(w), ht = Number(h);
      Obj content = pdf.newStream("q " + wt + " 0 0 " + ht + " 0 0 cm /Im0 Do Q\n");
      // A line of drawing is no smaller compressed, and each compression costs a fresh
      // deflate state: the heap grows and shrinks around every page.
      content.setFilterOnWrite(false);
      Obj pageDict = Obj::parse("<< /Type /Page /MediaBox [0 0 " + wt + " " + ht + "] >>");
      pageDict.replaceKey("/Parent", pagesNode);
      Obj xobjects = Obj::newDictionary();
      xobjects.replaceKey("/Im0", image);
      Obj resources = Obj::newDictionary();
      resources.replaceKey("/XObject", xobjects);
      pageDict.replaceKey("/Resources", resources);
      pageDict.replaceKey("/Contents", content);
      if (unit != 1) pageDict.replaceKey("/UserUnit", Obj::newReal(unit, 0));
      Obj pageObject = pdf.makeIndirectObject(pageDict);
      kids.appendItem(pageObject);
      pageObjects.push_back(pageObject);
    }
    pagesNode.replaceKey("/Kids", kids);
    pagesNode.replaceKey("/Count", Obj::newInteger(static_cast<long long>(pages.size())));

    Obj root = pdf.getRoot();
    root.replaceKey("/PageLabels", PageLabels(pages));
    Text statement = about.statement;
    if (!about.rights.empty())
      statement += (statement.empty() ? "" : " \xE2\x80\x94 ") + about.rights;
    Obj outline = OutlineWriter(pdf, pageObjects, pages).Write(contents, statement);
    if (!outline.isNull()) {
      root.replaceKey("/Outlines", outline);
      root.replaceKey("/PageMode", Obj::newName("/UseOutlines"));
    }
    Obj infoDict = pdf.makeIndirectObject(Obj::newDictionary());
    infoDict.replaceKey("/Producer", Obj::newString("BookFetch"));
    if (!about.author.empty()) infoDict.replaceKey("/Author", PdfText(about.author));
    if (!about.summary.empty()) infoDict.replaceKey("/Subject", PdfText(about.summary));
    if (!about.source.empty()) infoDict.replaceKey("/Keywords", PdfText(about.source));
    Obj preferences = Obj::newDictionary();
    if (!title.empty()) {
      infoDict.replaceKey("/Title", PdfText(title));
      preferences.replaceKey("/DisplayDocTitle", Obj::newBool(true));
    }
    if (reading.rightToLeft) preferences.replaceKey("/Direction", Obj::newName("/R2L"));
    if (!preferences.getKeys().empty()) root.replaceKey("/ViewerPreferences", preferences);
    // A paged book shows its cover alone, then facing pages, whichever way it reads: the
    // direction above puts the lower page of a pair on the right.
    if (reading.paged) {
      root.replaceKey("/PageLayout", Obj::newName(*reading.paged ? "/TwoPageRight" : "/SinglePage"));
    }
    pdf.getTrailer().replaceKey("/Info", infoDict);

    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    if (!file) return "cannot create " + TextFromPath(out);
    Pl_OStream sink("book.pdf", file);
    StopOnCancel output(cancel, &sink);
    KeepRoomForImages(pages);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&output);
    writer.setDecodeLevel(qpdf_dl_none);  // never touch the JPEG data
    if (userUnit) writer.setMinimumPDFVersion("1.6");
    writer.write();
    file.close();
    if (!file) return "could not write " + TextFromPath(out);
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace bf::reader
