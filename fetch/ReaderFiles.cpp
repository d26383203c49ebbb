#include "fetch/ReaderFiles.h"

#include <fstream>
#include <iterator>

#include "base/Path.h"
#include "book/BookPlan.h"

namespace bf {

namespace {

std::optional<Bytes> ReadFile(const Text& path) {
  std::ifstream in(PathFromText(path), std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<ReaderBook> ReaderBookIn(const Text& bookFolder) {
  const std::optional<Bytes> pageList = ReadFile(bookFolder + "/" + kPageListName);
  if (!pageList) return std::nullopt;
  ReaderBook book;
  book.folder = PathFromText(bookFolder);
  if (const std::optional<Bytes> start = ReadFile(bookFolder + "/" + kStartPageName)) {
    book.title = BookTitleFromStartPage(*start);
  }
  // Names the fetch refuses were never fetched and are no pages of the book.
  for (const Text& name : PageNames(BytesToText(*pageList))) {
    if (IsPlainRelativePath(name)) book.pages.push_back(name);
  }
  return book;
}

}  // namespace bf
