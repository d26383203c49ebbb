#include "fetch/ReaderFiles.h"

#include <fstream>

#include "base/Path.h"
#include "book/BookPlan.h"
#include "book/FileChecks.h"
#include "book/Html5Export.h"
#include "book/Html5ExportLayout.h"
#include "book/IiifLayout.h"
#include "fetch/BookMark.h"
#include "fetch/Texts.h"

namespace bf {

namespace {

// A IIIF book, from the manifest the fetch kept: the page names are the fetch's, so the
// manifest is read as the fetch read it (its relative addresses resolve the same way
// against any https address: the same canvases have usable images).
std::vector<ReaderPart> PartsOf(const std::vector<IiifRange>& ranges) {
  std::vector<ReaderPart> parts;
  for (const IiifRange& range : ranges) {
    parts.push_back({range.label, range.firstPage, PartsOf(range.children)});
  }
  return parts;
}

// Where the book came from, as its folder's mark says.
Text SourceOf(const Text& bookFolder) {
  const std::optional<BookIdentity> mark = ReadBookMark(bookFolder);
  return mark ? mark->address : Text();
}

std::optional<ReaderBook> IiifReaderBookIn(const Text& bookFolder, Text* problem) {
  std::ifstream in(PathFromText(bookFolder + "/" + kManifestName), std::ios::binary);
  if (!in) {
    if (problem) *problem = Text(texts::kNoPageList) + bookFolder;
    return std::nullopt;
  }
  const IiifManifestRead read =
      ReadIiifManifest(in, "https://book.invalid/" + Text(kManifestName), kLabelLanguage);
  if (read.error != IiifManifestError::kNone) {
    if (problem) {
      *problem = Text(texts::kManifestUnreadable) + bookFolder + "/" + kManifestName + "\n" +
                 (read.error == IiifManifestError::kTooLarge ? Text(texts::kManifestTooLarge)
                                                             : read.detail);
    }
    return std::nullopt;
  }
  ReaderBook book;
  book.folder = PathFromText(bookFolder);
  book.title = read.manifest.title;
  book.pages = IiifPageNames(read.manifest);
  for (const IiifPage& page : read.manifest.pages) book.pageLabels.push_back(page.label);
  book.rightToLeft = read.manifest.rightToLeft;
  book.directionSaid = true;
  book.paged = read.manifest.paged;
  book.contents = PartsOf(read.manifest.ranges);
  const IiifAbout& about = read.manifest.about;
  book.about = {about.author,   about.summary,       about.rights, about.requiredStatement,
                about.language, SourceOf(bookFolder)};
  return book;
}

// An HTML5 flipbook export, from the configuration the fetch kept: the page names are the
// fetch's, in the export's order.
std::optional<ReaderBook> ExportReaderBookIn(const Text& bookFolder, const Bytes& script,
                                             Text* problem) {
  const Html5ExportRead read = ReadHtml5Export(
      std::string_view(reinterpret_cast<const char*>(script.data()), script.size()));
  if (read.problem != Html5ExportProblem::kNone) {
    if (problem) *problem = Text(texts::kNoPageList) + bookFolder;
    return std::nullopt;
  }
  ReaderBook book;
  book.folder = PathFromText(bookFolder);
  book.title = read.book.title;
  if (book.title.empty()) {
    if (const std::optional<Bytes> start = ReadWholeFile(bookFolder + "/" + kStartPageName)) {
      book.title = BookTitleFromStartPage(*start);
    }
  }
  book.pages = Html5PageNames(read.book);
  book.rightToLeft = read.book.rightToLeft;
  book.directionSaid = true;
  book.about.source = SourceOf(bookFolder);
  return book;
}

}  // namespace

std::optional<ReaderBook> ReaderBookIn(const Text& bookFolder, Text* problem) {
  const std::optional<Bytes> pageList = ReadWholeFile(bookFolder + "/" + kPageListName);
  if (!pageList) {
    if (const std::optional<Bytes> script = ReadWholeFile(bookFolder + "/" + kHtml5ConfigName)) {
      return ExportReaderBookIn(bookFolder, *script, problem);
    }
    return IiifReaderBookIn(bookFolder, problem);
  }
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
