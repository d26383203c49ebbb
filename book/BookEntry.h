#pragma once
// The book behind an address people paste: what its shape says without asking (a flipbook's
// start page, a manifest, an Internet Archive item, a viewer's address naming its manifest),
// and, for any other address, what the page it answers with shows (a manifest, several, an
// HTML5 flipbook export's configuration). Reads addresses and bytes only; the fetch asks.

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/Text.h"

namespace bf {

// An address's page is read at most this far: a page that shows a book is far smaller.
inline constexpr std::size_t kEntryPageMaxBytes = 8u << 20;

enum class EntryKind {
  kFlipbook,      // a flipbook's start page (…/1/Default.html): that layout, as always
  kManifest,      // a IIIF manifest's address, as written or as the address leads to it
  kLook,          // no shape tells: the page must be fetched and read
};

struct EntryByShape {
  EntryKind kind = EntryKind::kLook;
  Text url;  // for kManifest: the manifest's address
  bool archiveItem = false;  // an Internet Archive item page, mapped to its manifest
};

// What an address's shape says, without a request.
EntryByShape EntryOf(const Text& address);

// An Internet Archive item address ("https://archive.org/details/{id}", with any trailing
// "/page/…", "/mode/…" or query) gives its IIIF manifest's address; empty for any other.
Text ArchiveManifestUrl(const Text& address);

// A manifest named in an address's query: "manifest=", "manifestId=", "iiif-content=" (an
// address, or a content state: base64url JSON naming a Manifest). Empty when none.
Text ManifestInQuery(const Text& address, const Text& base);

// What a page shows, read from its bytes.
enum class PageKind {
  kJson,      // JSON: a manifest or a collection, read as such
  kHtml,      // a web page; see the fields below
  kImage,     // an image
  kOther,     // anything else (a PDF, a zip, plain text)
};

struct ManifestLink {
  Text url;    // absolute
  Text label;  // what the page calls it, when it says (a link's text, a title); may be empty
};

struct PageFindings {
  PageKind kind = PageKind::kOther;
  Text title;                           // an HTML page's <title>
  bool login = false;                   // it asks for a password
  std::vector<ManifestLink> manifests;  // distinct, in the order the page names them
  std::vector<Text> configScripts;      // HTML5 flipbook configurations it loads (…/config.js)
};

// Reads the page that `pageUrl` (after redirects) answered with.
PageFindings ReadEntryPage(std::string_view bytes, const Text& pageUrl);

}  // namespace bf
