#include "reader/PdfBook.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_OStream.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Path.h"
#include "base/Utf8.h"

namespace bf::reader {

namespace {

using Obj = QPDFObjectHandle;

// Pages larger than this (in default user units) are scaled through /UserUnit; viewers clamp
// bigger boxes.
constexpr double kMaxPagePoints = 14400;
constexpr int kPagesPerOutlineEntry = 10;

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

// An entry for every ten pages, named after the page-list numbers it covers ("11–20").
Obj Outline(QPDF& pdf, const std::vector<Obj>& pageObjects, const std::vector<PdfPage>& pages) {
  Obj root = pdf.makeIndirectObject(Obj::parse("<< /Type /Outlines >>"));
  std::vector<Obj> items;
  for (std::size_t i = 0; i < pages.size(); i += kPagesPerOutlineEntry) {
    const std::size_t last = std::min(pages.size(), i + kPagesPerOutlineEntry) - 1;
    Text title = std::to_string(pages[i].number);
    if (last != i) title += "\xE2\x80\x93" + std::to_string(pages[last].number);
    Obj item = Obj::newDictionary();
    item.replaceKey("/Title", PdfText(title));
    item.replaceKey("/Parent", root);
    Obj dest = Obj::newArray();
    dest.appendItem(pageObjects[i]);
    dest.appendItem(Obj::newName("/Fit"));
    item.replaceKey("/Dest", dest);
    items.push_back(pdf.makeIndirectObject(item));
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) items[i].replaceKey("/Prev", items[i - 1]);
    if (i + 1 < items.size()) items[i].replaceKey("/Next", items[i + 1]);
  }
  root.replaceKey("/First", items.front());
  root.replaceKey("/Last", items.back());
  root.replaceKey("/Count", Obj::newInteger(static_cast<long long>(items.size())));
  return root;
}

}  // namespace

double PagePoints(int pixels, double dpi) { return pixels * 72.0 / (dpi > 0 ? dpi : kUnsaidDpi); }

Text WritePdf(const std::filesystem::path& out, const Text& title,
              const std::vector<PdfPage>& pages, const CancelToken* cancel,
              const PdfReading& reading) {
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
      const JpegInfo& info = page.info;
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
    if (pages.size() > static_cast<std::size_t>(kPagesPerOutlineEntry)) {
      root.replaceKey("/Outlines", Outline(pdf, pageObjects, pages));
    }
    Obj infoDict = pdf.makeIndirectObject(Obj::newDictionary());
    infoDict.replaceKey("/Producer", Obj::newString("BookFetch"));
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
