#pragma once
// A IIIF Presentation manifest (2.x or 3.0) read from its bytes: the book's title, its pages in
// canvas order with the address each page image is fetched from, and the canvases that have
// no image to fetch. Reads bytes only: it fetches nothing and writes no file.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string_view>
#include <vector>

#include "base/Text.h"

namespace bf {

// Bigger input is refused unread; deeper nesting is refused while parsing.
inline constexpr std::size_t kIiifMaxManifestBytes = 64u << 20;
inline constexpr int kIiifMaxNesting = 64;
// More canvases than any book has are refused: each costs memory however little it says.
inline constexpr std::size_t kIiifMaxCanvases = 100000;

enum class IiifManifestError {
  kNone,
  kNotJson,      // detail: where the parser stopped and why
  kNotManifest,  // detail: what was found instead ("a Collection", "type Canvas", ...)
  kTooLarge,     // detail: the size
  kTooDeep,      // detail: the nesting limit
  kTooManyCanvases,  // detail: the limit
  kWebPage,      // an HTML page (a login or error page) where a manifest was expected
  kCollection,   // a IIIF Collection: read it with ReadIiifCollection
};

struct IiifPage {
  std::size_t canvasIndex = 0;  // position among the manifest's canvases, from 0
  Text canvasId;                // the canvas's id, for the structures that name it
  Text label;                   // the canvas label; empty when it has none
  Text imageUrl;                // what to fetch: always http:// or https://
  Text serviceUrl;              // the Image API service the address was built on; empty if none
  // The part of the image the page shows, in the Image API's region form ("x,y,w,h",
  // "pct:x,y,w,h"), and its rotation; "full" and "0" for the whole image.
  Text region = "full";
  Text rotation = "0";
  // A part was selected, but the image is fetched whole: there is no service that cuts it.
  bool wholeImageForPart = false;
  // The MIME type imageUrl gives: "image/jpeg" through a service, else the image's format
  // as the manifest names it (empty when it names none).
  Text format;
  // Declared sizes, 0 where not given: the canvas, the image (its service's size first, then
  // the image body's), and the size the address asks for (0 when it asks for the server's
  // full or max size, or is the image body itself).
  std::int64_t canvasWidth = 0, canvasHeight = 0;
  // The part of the canvas the image is painted on: the canvas, unless its annotation says
  // another part ("#xywh=" on its target).
  std::int64_t areaWidth = 0, areaHeight = 0;
  std::int64_t imageWidth = 0, imageHeight = 0;
  std::int64_t requestWidth = 0, requestHeight = 0;
  // The page is expected to arrive smaller than its canvas: the size asked for, else the
  // image's declared size, is below the canvas size on either side.
  bool smallerThanCanvas = false;
};

enum class IiifSkipReason {
  kNoImage,         // no painting annotation: a blank leaf
  kNoUsableImage,   // an image, but no http(s) address for it (detail: its address, if any)
  kUnreadableBody,  // a painting annotation whose body gives no image (detail: what it is)
};

struct IiifSkippedCanvas {
  std::size_t canvasIndex = 0;
  Text label;
  IiifSkipReason reason = IiifSkipReason::kNoImage;
  Text detail;
};

// A part of the book as the library divides it (a volume, a chapter, a quire): the outline of
// the reader files. Parts that hold no page are left out.
struct IiifRange {
  Text label;
  std::size_t firstPage = 0;  // an index into the pages
  std::vector<IiifRange> children;
};

// What the library says of the book, as plain text (markup in values taken out).
struct IiifAbout {
  Text author;             // a "metadata" entry labelled Author, Creator or the like
  Text summary;            // 3.0 "summary", 2.x "description"
  Text rights;             // 3.0 "rights", 2.x "license"
  Text requiredStatement;  // 3.0 "requiredStatement" ("Label: value"), 2.x "attribution"
  Text language;           // an ISO 639 code: a "Language" entry, else the title's language
};

struct IiifManifest {
  int version = 3;                         // 2 or 3: the Presentation API the manifest follows
  Text id;                                 // the manifest's own id, as written; may be empty
  Text title;                              // empty when the manifest has no label
  std::vector<IiifPage> pages;             // in canvas order
  std::vector<IiifSkippedCanvas> skipped;  // in canvas order
  bool rightToLeft = false;                // viewingDirection right-to-left
  bool paged = false;                      // behavior / viewingHint "paged"
  std::vector<IiifRange> ranges;           // the top parts of "structures", in order
  IiifAbout about;
};

struct IiifManifestRead {
  IiifManifestError error = IiifManifestError::kNone;
  Text detail;            // short English, control characters escaped; empty when error is kNone
  IiifManifest manifest;  // meaningful only when error is kNone
};

// Reads a manifest without building it whole: what it is first, then its canvases one by
// one, keeping only what a page needs, so memory follows the book, not the document. A lone
// UTF-16 surrogate escape reads as U+FFFD. Relative addresses in it are read against
// manifestUrl (the address it came from, after redirects). Labels: a language
// map's "none" values first, then those of userLanguage (matched by primary subtag, "en-GB"
// takes "en"), then those of the first language in the map; several values are joined by " ".
// An image with an Image API service is fetched through it: 3.0 ".../full/max/0/default.jpg",
// 2.x ".../full/full/0/default.jpg" ("max" where its profile supports it), or exactly "w,h"
// when the service declares maxWidth/maxHeight/maxArea (the image's size, else the canvas's,
// scaled down to fit) or is a level-0 service listing sizes (the largest of them). Without a
// usable service, the image's own address. A body that selects part of an image (a
// SpecificResource with an ImageApiSelector or an "xywh=" FragmentSelector, or an image
// address ending in "#xywh=") asks the service for that region and rotation; without a
// service that cuts, the whole image is fetched and the page says so.
IiifManifestRead ReadIiifManifest(std::string_view bytes, const Text& manifestUrl,
                                  const Text& userLanguage);
// The same from a stream that can go back to its start (it is read twice); at most
// kIiifMaxManifestBytes are read from it.
IiifManifestRead ReadIiifManifest(std::istream& in, const Text& manifestUrl,
                                  const Text& userLanguage);

// A folder name safe on Windows and Linux from a book title: control characters (C0, DEL, C1
// and the bidirectional controls), bytes that are no UTF-8 and < > : " / \ | ? * become "_";
// white space around it and trailing dots go; a Windows device name (CON, NUL, COM1, LPT1, ...
// with any extension, any letter case) gets "_" after it, also when the cut made it one; at
// most 80 code points and 200 bytes are kept (never a broken UTF-8 sequence). When nothing is
// left, or only "." or "..", the fallback made safe the same way; when that is empty too,
// "book".
inline constexpr std::size_t kFolderNameCodePoints = 80;
inline constexpr std::size_t kFolderNameBytes = 200;
Text IiifFolderName(const Text& title, const Text& fallback);
// "name (2)": another book's folder of the same name, within the same limits.
Text NumberedFolderName(const Text& name, int number);

// "pages/0007.jpg": page `number` (from 1) of `count`, numbered with at least four digits and
// as many as the count needs, so the names sort in page order.
Text NumberedPageName(std::size_t number, std::size_t count, const Text& extension);

// A name for the book from its manifest's address, for IiifFolderName's fallback: the last
// path segment, or the one before it when that is "manifest", "manifest.json" or
// "manifest.jsonld"; ".json"/".jsonld" dropped, %XX decoded when that gives UTF-8; the host
// when the path has no segment. Not made safe yet.
Text IiifFallbackName(const Text& manifestUrl);

}  // namespace bf
