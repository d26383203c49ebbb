#pragma once
// Reader files beside a fetched book: a viewer page (index.html) that runs from disk in any
// current browser, a PDF that carries the page JPEGs untouched (book.pdf) and, on request, a
// comic archive (book.cbz). Fetched files are only read, never changed.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/CancelToken.h"
#include "base/Text.h"

namespace bf {

// Which reader files to write; none unless chosen.
struct ReaderFormats {
  bool html = false;
  bool pdf = false;
  bool cbz = false;
};

// "html,pdf,cbz" in any order and letter case, spaces around words allowed; "" = none.
// nullopt when a word is not one of the three.
std::optional<ReaderFormats> ParseReaderFormats(const Text& list);

// A part of a book as its library divides it (a volume, a chapter), with the parts inside it:
// the PDF's outline and the viewer's contents.
struct ReaderPart {
  Text title;
  std::size_t page = 0;  // the index into the book's pages of its first page
  std::vector<ReaderPart> parts = {};
};

// What the library says of the book; empty fields say nothing.
struct ReaderAbout {
  Text author;
  Text summary;
  Text rights;     // a licence's address, as a rule
  Text statement;  // what must be shown with it ("Attribution: The Library")
  Text language;   // ISO 639
  Text source;     // the address the book came from
};

struct ReaderBook {
  std::filesystem::path folder;
  Text title;                // UTF-8; empty = the folder's name
  std::vector<Text> pages;   // relative to folder ("pages/3.jpg"), in page-list order
  // What a book can say of itself beyond its pages; a flipbook leaves these as they are. (The
  // "= {}" lets a book be written {folder, title, pages} without a compiler warning.)
  //
  // Empty, or one label per page ("f. 12r", "ii"; UTF-8), shown in place of the page's number
  // by the viewer and the PDF. An empty label leaves that page its number. A list whose length
  // is not the page count is not used: its labels would sit on the wrong pages.
  std::vector<Text> pageLabels = {};
  // The book reads from right to left: the lower page of a spread on the right, turning leftward.
  bool rightToLeft = false;
  // The book says which way it reads (a manifest, an export's configuration); a flipbook does
  // not, and its archive then says nothing of it.
  bool directionSaid = false;
  // How pages face each other. Unsaid (nullopt): the viewer pairs pages in wide windows, the
  // cover alone, and the PDF leaves the layout to its reader. true: the same pairing, which
  // the PDF also asks for (cover alone, then facing pages). false: one page at a time.
  std::optional<bool> paged = std::nullopt;
  // The book's parts, in order; none: the PDF has no outline of them.
  std::vector<ReaderPart> contents = {};
  ReaderAbout about = {};
};

// Why a page was left out of the PDF or the archive. The front ends turn these into their own
// texts; the detail beside it is short English for logs.
enum class PageProblem {
  kMissing,          // no such file
  kUnreadable,       // the file could not be opened or read
  kEmpty,            // zero bytes
  kNotJpeg,          // no JPEG start marker: PNG, WebP, an HTML error page...
  kNotImage,         // not a picture format a comic reader shows (archive only)
  kBrokenJpeg,       // JPEG start but no usable frame header, or absurd dimensions
  kUnsupportedJpeg,  // a coding PDF readers cannot pass through (lossless, arithmetic, 12-bit)
  kTruncated,        // no end marker: the transfer stopped early
};

// Why a reader file was not written.
enum class ReaderFileProblem {
  kNoUsablePage,  // every page was missing or unusable (no PDF is written then)
  kWriteFailed,   // the file system refused; the previous file, if any, is left as it was
};

struct ReaderLeftOut {
  Text name;
  PageProblem reason;
  Text detail;
};

struct ReaderError {
  Text file;  // "index.html", "book.pdf" or "book.cbz"
  ReaderFileProblem kind;
  Text detail;
};

struct ReaderReport {
  std::vector<Text> written;                 // file names inside the folder, in writing order
  std::vector<Text> missingPages;            // page names with no file behind them
  std::vector<ReaderLeftOut> leftOutOfPdf;   // page-list order
  std::vector<ReaderLeftOut> leftOutOfCbz;
  // WebP pages book.pdf carries as JPEG made from them at quality 95.
  int convertedForPdf = 0;
  std::vector<ReaderError> errors;
  // Stopped by the cancel: the file under way was given up (its ".tmp" removed, an older file
  // of that name left as it was) and the files after it were not begun.
  bool cancelled = false;

  bool Ok() const { return errors.empty() && !cancelled; }
};

// Writes the chosen files into book.folder. Each file goes through a ".tmp" name and is renamed
// when complete, so a failure never leaves a broken reader file behind. A cancel (from any
// thread) is seen between pages and while the PDF and the archive are written: the file under
// way is then given up within moments.
ReaderReport WriteReader(const ReaderBook& book, const ReaderFormats& formats,
                         const CancelToken* cancel = nullptr);

// The <title> of a start page, decoded as the page declares (meta charset or http-equiv
// content type: GBK, GB2312, GB18030, Big5, UTF-8; undeclared: UTF-8 when valid, else GBK),
// character references decoded, white space collapsed. UTF-8; empty when there is none.
Text BookTitleFromStartPage(const Bytes& html);

// Names of the files WriteReader may write.
inline constexpr const char* kViewerFileName = "index.html";
inline constexpr const char* kPdfFileName = "book.pdf";
inline constexpr const char* kCbzFileName = "book.cbz";

}  // namespace bf
