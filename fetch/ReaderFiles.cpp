#include "fetch/ReaderFiles.h"

#include "base/Path.h"
#include "book/BookPlan.h"
#include "book/IiifLayout.h"

namespace bf {

namespace {

// A IIIF book, from the manifest the fetch kept: the page names are the fetch's, so the
// manifest is read as the fetch read it (its relative addresses resolve the same way
// against any https address: the same canvases have usable images).
std::optional<ReaderBook> IiifReaderBookIn(const Text& bookFolder) {
  const std::optional<Bytes> bytes = ReadWholeFile(bookFolder + "/" + kManifestName);
  if (!bytes) return std::nullopt;
  const IiifManifestRead read = ReadIiifManifest(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
      "https://book.invalid/" + Text(kManifestName), kLabelLanguage);
  if (read.error != IiifManifestError::kNone) return std::nullopt;
  ReaderBook book;
  book.folder = PathFromText(bookFolder);
  book.title = read.manifest.title;
  book.pages = IiifPageNames(read.manifest);
  for (const IiifPage& page : read.manifest.pages) book.pageLabels.push_back(page.label);
  book.rightToLeft = read.manifest.rightToLeft;
  book.paged = read.manifest.paged;
  return book;
}

}  // namespace

std::optional<ReaderBook> ReaderBookIn(const Text& bookFolder) {
  const std::optional<Bytes> pageList = ReadWholeFile(bookFolder + "/" + kPageListName);
  if (!pageList) return IiifReaderBookIn(bookFolder);
  ReaderBook book;
  book.folder = PathFromText(bookFolder);
  // A flipbook is read in spreads, the cover alone: its PDF opens so too.
  book.paged = true;
  if (const std::optional<Bytes> start = ReadWholeFile(bookFolder + "/" + kStartPageName)) {
    book.title = BookTitleFromStartPage(*start);
  }
  // Names the fetch refuses were never fetched and are no pages of the book.
  for (const Text& name : PageNames(BytesToText(*pageList))) {
    if (IsPlainRelativePath(name)) book.pages.push_back(name);
  }
  return book;
}

}  // namespace bf
