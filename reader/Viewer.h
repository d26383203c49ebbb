#pragma once
// The self-contained viewer page: markup, style and script in one file, the page list inside.

#include <vector>

#include "base/Text.h"
#include "reader/Reader.h"

namespace bf::reader {

struct ViewerPage {
  Text name;             // relative to the book folder, as the page list gives it
  bool missing = false;  // no file behind the name: drawn as a placeholder at once
  Text label;            // shown in place of the page's number; empty: the number
};

struct ViewerReading {
  bool rightToLeft = false;  // spreads, keys, buttons and thumbnails run from right to left
  bool onePage = false;      // never two pages side by side
};

// What the viewer offers beside the pages: the parts to jump to (listed as given: their pages
// are in the book) and the library's words, in an About box. Empty: no button for them.
struct ViewerBookInfo {
  std::vector<ReaderPart> contents;
  ReaderAbout about;
};

Text MakeViewerHtml(const Text& title, const std::vector<ViewerPage>& pages,
                    const ViewerReading& reading = {}, const ViewerBookInfo& info = {});

// Escapes for a JSON string that sits inside a <script> element: also "<", ">", "&" and
// U+2028/U+2029, so no text can close the element or break older script parsers.
Text JsonString(const Text& utf8);

Text HtmlEscape(const Text& text);

// Percent-encodes everything but unreserved characters and "/", so the name is a relative URL.
Text RelativeUrl(const Text& name);

// Ill-formed UTF-8 sequences become U+FFFD.
Text ValidUtf8(const Text& text);

}  // namespace bf::reader
