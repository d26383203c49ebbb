/*
 * Builds a CBZ archive from the page files. CbzEntryName gives each page a zero-padded name that
 * keeps the file's own extension. ComicInfoXml produces the metadata document, passing every text
 * through XmlEscape. WriteCbz stores ComicInfo.xml first and then each page file in a StoredZip,
 * checking the cancel token before each page. XmlEscape first makes the text valid UTF-8, then
 * drops the characters XML 1.0 forbids and escapes the five markup characters.
 */
#include "reader/CbzBook.h"

#include <algorithm>
#include <string>

#include "reader/StoredZip.h"
#include "reader/Viewer.h"

namespace bf::reader {

namespace {

// Characters XML 1.0 does not allow anywhere: C0 controls but tab and line ends, and the
// noncharacters U+FFFE and U+FFFF (surrogates never come out of ValidUtf8).
bool AllowedInXml(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  // Of the bytes below 0x20, only tab, line feed and carriage return are kept; for example 0x07 is
  // dropped.
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  // The masked test matches both EF BF BE and EF BF BF, since 0xBF & 0xFE is 0xBE; the size check
  // keeps the lookahead inside the text.
  return !(c == 0xEF && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0xBF &&
           (static_cast<unsigned char>(text[at + 2]) & 0xFE) == 0xBE);
}

Text XmlEscape(const Text& text) {
  Text out;
  const Text valid = ValidUtf8(text);
  for (std::size_t at = 0; at < valid.size(); ++at) {
    if (!AllowedInXml(valid, at)) {
      // A dropped control character is one byte, but a dropped noncharacter is three, so both of
      // its continuation bytes are skipped too.
      if (static_cast<unsigned char>(valid[at]) == 0xEF) at += 2;
      continue;
    }
    const char ch = valid[at];
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += ch;
    }
  }
  return out;
}

}  // namespace

Text CbzEntryName(int number, int pageCount, const Text& pageName) {
  // The width is at least four digits, and more when the count is longer: 30 pages gives 4, 12345
  // pages gives 5.
  const int width = std::max<int>(4, static_cast<int>(std::to_string(pageCount).size()));
  Text name = std::to_string(number);
  // The max with 0 means a number with more digits than the width is left unpadded instead of
  // given a negative count.
  name.insert(0, static_cast<std::size_t>(std::max<int>(0, width - static_cast<int>(name.size()))), '0');
  const std::size_t slash = pageName.rfind('/');
  const std::size_t dot = pageName.rfind('.');
  // Only a dot after the last slash, with something after it, marks an extension. "a.b/page" and
  // "page." get none, and "scans/x.JPG" as page 3 of 30 becomes "0003.JPG".
  if (dot != Text::npos && (slash == Text::npos || dot > slash) && dot + 1 < pageName.size()) {
    name += pageName.substr(dot);
  }
  return name;
}

Text ComicInfoXml(const Text& title, int pageCount, bool rightToLeft, const ReaderAbout& about,
                  bool directionSaid) {
  // An empty value yields no element at all, so absent metadata leaves no empty tags.
  const auto element = [](const char* name, const Text& value) {
    return value.empty() ? Text()
                         : "  <" + Text(name) + ">" + XmlEscape(value) + "</" + name + ">\n";
  };
  // Elements in the order ComicInfo's schema gives them.
  Text xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ComicInfo>\n  <Title>" +
             XmlEscape(title) + "</Title>\n";
  xml += element("Summary", about.summary);
  xml += element("Writer", about.author);
  xml += element("Web", about.source);
  xml += "  <PageCount>" + std::to_string(pageCount) + "</PageCount>\n";
  xml += element("LanguageISO", about.language);
  // Right-to-left takes precedence; "No" is written only when the direction was stated, and
  // otherwise Manga is omitted.
  if (rightToLeft) {
    xml += "  <Manga>YesAndRightToLeft</Manga>\n";
  } else if (directionSaid) {
    xml += "  <Manga>No</Manga>\n";
  }
  // The cover entry needs at least one page for image 0 to exist.
  if (directionSaid && pageCount > 0) {
    xml += "  <Pages>\n    <Page Image=\"0\" Type=\"FrontCover\" />\n  </Pages>\n";
  }
  return xml + "</ComicInfo>\n";
}

Text WriteCbz(const std::filesystem::path& out, const Text& title,
              const std::vector<CbzEntry>& entries, const CancelToken* cancel, bool rightToLeft,
              const ReaderAbout& about, bool directionSaid) {
  StoredZip archive(out);
  archive.AddBytes(
      "ComicInfo.xml",
      ComicInfoXml(title, static_cast<int>(entries.size()), rightToLeft, about, directionSaid),
      std::chrono::system_clock::now());
  for (const CbzEntry& entry : entries) {
    // A cancel returns "stopped" at once, before Finish is called.
    if (cancel != nullptr && cancel->Cancelled()) return "stopped";
    // When AddFile fails, no further pages are added; the result is then whatever Failure()
    // reports after Finish.
    if (!archive.AddFile(entry.name, entry.file, cancel)) break;
  }
  archive.Finish();
  return archive.Failure();
}

}  // namespace bf::reader
