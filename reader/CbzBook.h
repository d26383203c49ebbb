#pragma once
// book.cbz: the page files stored uncompressed under zero-padded names, with ComicInfo.xml.

#include <filesystem>
#include <vector>

#include "base/CancelToken.h"
#include "base/Text.h"
#include "reader/Reader.h"

namespace bf::reader {

struct CbzEntry {
  std::filesystem::path file;
  Text name;  // "0001.jpg"
};

// Entry name for a page: its page-list position, zero-padded to the width of the page count
// (at least four digits), with the file's own extension.
Text CbzEntryName(int number, int pageCount, const Text& pageName);

// A right-to-left book is marked as manga read that way, which comic readers follow; a book that
// says it reads left to right is marked as no manga, its first page as the front cover. What
// the library says of it (source, summary, author, language) goes in where the schema has room.
Text ComicInfoXml(const Text& title, int pageCount, bool rightToLeft = false,
                  const ReaderAbout& about = {}, bool directionSaid = false);

// Returns an empty text on success, else what went wrong. Files are read while the archive
// is written, one at a time; a cancel stops the writing between entries and within them.
Text WriteCbz(const std::filesystem::path& out, const Text& title,
              const std::vector<CbzEntry>& entries, const CancelToken* cancel = nullptr,
              bool rightToLeft = false, const ReaderAbout& about = {}, bool directionSaid = false);

}  // namespace bf::reader
