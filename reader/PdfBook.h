#pragma once
// book.pdf: one page per JPEG, the file's bytes carried as they are (DCTDecode); a WebP page
// as a JPEG made from it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/CancelToken.h"
#include "base/Text.h"
#include "image/JpegProbe.h"
#include "reader/Reader.h"

namespace bf::reader {

struct PdfPage {
  std::filesystem::path file;
  std::uint64_t size = 0;  // as probed; a file that changed since then fails the write
  int number = 0;          // position in the page list, from 1: the page's label
  image::JpegInfo info;
  Text label = {};         // the book's own label for the page; empty: its number
  bool webp = false;       // a WebP file, carried as a JPEG made from it when it is written
};

// How the book is read, as ReaderBook says; told to the PDF reader for its first view.
struct PdfReading {
  bool rightToLeft = false;
  std::optional<bool> paged;  // nullopt: no page layout asked for
};

// The density taken for a page whose file names none: scans of book pages are made at about
// this, so a 1200 × 1700 page prints at 20 × 29 cm, as the book was (at 72 dpi it would be
// 42 × 60).
inline constexpr double kUnsaidDpi = 150;

// Page size in points from pixels and density; kUnsaidDpi when the file names none.
double PagePoints(int pixels, double dpi);

// Writes the whole document to out, reading each image only while its stream is written.
// Returns an empty text on success, else what went wrong; out may then hold a partial file.
// A cancel stops the writing between pages and between the pieces of the output. `contents`
// become the outline (each part at the first page the PDF holds from its own on), a statement
// or rights its first entry, and `about` the document's information.
Text WritePdf(const std::filesystem::path& out, const Text& title,
              const std::vector<PdfPage>& pages, const CancelToken* cancel = nullptr,
              const PdfReading& reading = {}, const std::vector<ReaderPart>& contents = {},
              const ReaderAbout& about = {});

}  // namespace bf::reader
