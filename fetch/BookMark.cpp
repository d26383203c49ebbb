/*
 * Writes, reads and weighs a small text file in a book folder: a header line, then tab-separated
 * "address" and "id" lines. WhatFolderHolds trusts that mark when it reads, matching addresses as
 * one place on the web, or ids on the same host. A folder without a mark is judged from the page
 * list or manifest found in it. MarkBookFolder writes through a ".new" file renamed over the mark,
 * and writes nothing when the mark already names the same address and id.
 */
#include "fetch/BookMark.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "base/Path.h"
#include "book/BookPlan.h"
#include "book/IiifLayout.h"
#include "book/IiifManifest.h"
#include "http/Url.h"

namespace bf {

namespace {

namespace fs = std::filesystem;

constexpr const char* kHeaderLine = "bookfetch-book 1";

// A missing file, another first line or no address gives nothing; lines without a tab are skipped,
// and a key given twice keeps its last value.
std::optional<BookIdentity> ReadMarkFile(const Text& folder) {
  std::ifstream in(PathFromText(folder + "/" + kBookMarkName), std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != kHeaderLine) return std::nullopt;
  BookIdentity mark;
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string key = line.substr(0, tab);
    if (key == "address") mark.address = line.substr(tab + 1);
    if (key == "id") mark.id = line.substr(tab + 1);
  }
  // A mark with an id but no address is not kept: the folder is then judged by its files.
  if (mark.address.empty()) return std::nullopt;
  return mark;
}

// The same place on the web whichever way it was written: the host in any letter case, the
// default port written or not, over http or https.
std::optional<Url> Place(const Text& address) {
  // Only the scheme is lowercased before parsing; without "://" nothing is parsed, and SamePlace
  // then compares the two texts exactly.
  const std::size_t scheme = address.find("://");
  if (scheme == Text::npos) return std::nullopt;
  return ParseUrl(AsciiLowerCase(address.substr(0, scheme)) + address.substr(scheme));
}

bool SamePlace(const Text& a, const Text& b) {
  const std::optional<Url> first = Place(a), second = Place(b);
  if (!first || !second) return a == b;
  const auto port = [](const Url& url) {
    return url.port == (url.scheme == "https" ? 443 : 80) ? 0 : url.port;
  };
  return AsciiLowerCase(first->host) == AsciiLowerCase(second->host) &&
         port(*first) == port(*second) && first->path == second->path;
}

bool SameHost(const Text& a, const Text& b) {
  const std::optional<Url> first = Place(a), second = Place(b);
  return first && second && AsciiLowerCase(first->host) == AsciiLowerCase(second->host);
}

bool SameBook(const BookIdentity& held, const BookIdentity& book) {
  if (SamePlace(held.address, book.address)) return true;
  // A manifest moved within its library keeps its id.
  return !held.id.empty() && held.id == book.id && SameHost(held.address, book.address);
}

bool Exists(const Text& path) {
  std::error_code ec;
  return fs::exists(PathFromText(path), ec);
}

// A folder an older version wrote: what its files tell.
FolderHolds Unmarked(const Text& folder, const BookIdentity& book) {
  const bool flipbook = Exists(folder + "/" + kPageListName);
  const bool manifest = Exists(folder + "/" + kManifestName);
  // A flipbook's folder is another book's only when it has a manifest and no page list.
  if (book.kind == BookKind::kFlipbook) {
    return manifest && !flipbook ? FolderHolds::kAnotherBook : FolderHolds::kNothing;
  }
  // Exports came after the mark: any book there is another.
  if (book.kind == BookKind::kHtml5Export) {
    return flipbook || manifest ? FolderHolds::kAnotherBook : FolderHolds::kNothing;
  }
  if (flipbook) return FolderHolds::kAnotherBook;
  if (!manifest) return FolderHolds::kNothing;
  std::ifstream in(PathFromText(folder + "/" + kManifestName), std::ios::binary);
  const IiifManifestRead read = ReadIiifManifest(in, book.address, kLabelLanguage);
  // A manifest that cannot be read claims nothing, so the folder may take this book.
  if (read.error != IiifManifestError::kNone) return FolderHolds::kNothing;
  return read.manifest.id.empty() || book.id.empty() || read.manifest.id == book.id
             ? FolderHolds::kThisBook
             : FolderHolds::kAnotherBook;
}

}  // namespace

std::optional<BookIdentity> ReadBookMark(const Text& folder) { return ReadMarkFile(folder); }

FolderHolds WhatFolderHolds(const Text& folder, const BookIdentity& book) {
  if (const std::optional<BookIdentity> mark = ReadMarkFile(folder)) {
    return SameBook(*mark, book) ? FolderHolds::kThisBook : FolderHolds::kAnotherBook;
  }
  return Unmarked(folder, book);
}

bool MarkBookFolder(const Text& folder, const BookIdentity& book) {
  if (const std::optional<BookIdentity> mark = ReadMarkFile(folder)) {
    // An identical mark is left as it is, and counts as success.
    if (mark->address == book.address && mark->id == book.id) return true;
  }
  // Values that would break a line are not kept: the mark then names the book by address alone.
  const auto oneLine = [](const Text& text) {
    // The length 3 makes the search include the NUL byte; a value holding CR, LF or NUL is written
    // as empty.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == Text::npos ? text : Text();
  };
  const Text path = folder + "/" + kBookMarkName;
  const Text fresh = path + ".new";
  {
    std::ofstream out(PathFromText(fresh), std::ios::binary | std::ios::trunc);
    out << kHeaderLine << '\n' << "address\t" << oneLine(book.address) << '\n';
    if (!oneLine(book.id).empty()) out << "id\t" << book.id << '\n';
    // On a failed write the old mark stays under its name; only the ".new" file is left.
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(PathFromText(fresh), PathFromText(path), ec);
  return !ec;
}

}  // namespace bf
