/*
 * Reads a IIIF Presentation manifest from a stream in two passes, so the whole document is never
 * held in memory. HeaderWalk reads everything once but keeps only the top-level descriptive
 * members and those of the first sequence. It also counts the canvases of the last "items" member
 * and of the last sequence's "canvases", and stops once a count passes the cap.
 * PresentationVersion then decides from the kept header whether the document is a 2.x or 3.0
 * manifest, or says what it is instead. CanvasWalk reads the same bytes again and hands each
 * canvas, kept one at a time, to AddCanvas, which records either a page with its fetch address or
 * a skipped canvas. Structures and the book's description are read last, from the kept header,
 * once the pages exist.
 */
#include "book/IiifManifest.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/Utf8.h"
#include "book/IiifCanvas.h"
#include "book/IiifImageService.h"
#include "book/IiifJson.h"
#include "book/IiifStructure.h"
#include "book/JsonInput.h"
#include "book/JsonWalker.h"
#include "http/Url.h"

namespace bf {

namespace {

using namespace iiif;

// What a canvas's kept tree holds; every other member is passed over unread.
bool IsCanvasKey(std::string_view key) {
  // Keeps is asked about members inside a kept canvas, so this list has to cover the names used by
  // annotations, bodies, image services and selectors in both API versions; any member not listed
  // (a canvas's metadata, for instance) is dropped before it takes memory.
  static constexpr std::string_view kKeys[] = {
      "id", "@id", "type", "@type", "label", "width", "height", "items", "images", "body",
      "resource", "motivation", "target", "on", "service", "profile", "sizes", "tiles",
      "scaleFactors", "maxWidth", "maxHeight", "maxArea", "supports", "extraFeatures", "formats",
      "preferredFormats", "qualities", "format", "@context", "default", "item", "source", "full",
      "selector", "region", "size", "rotation", "quality", "value", "conformsTo", "@value",
      "@language"};
  return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

// The top of a manifest: what it is, its title and reading order, and how many canvases it
// has, read without keeping the canvases.
class HeaderWalk : public JsonWalker {
 public:
  // The structures of a large book are kept whole: a range a page, and more.
  HeaderWalk() : JsonWalker(kIiifMaxNesting, 200000) {}

  Json header = Json::object();    // the members of the document read here
  Json sequence = Json::object();  // those of its first sequence
  Text rootType;                   // the document's JSON type when it is no object
  // Canvases of the last "items" member, and of the last sequence's "canvases", and which
  // occurrence of each member was the last.
  std::size_t items = 0, canvases = 0;
  // CanvasWalk numbers the occurrences in the same way and walks only the one whose number equals
  // these; for example, itemsSeen 2 means the second "items" member is the one whose canvases are
  // read.
  int itemsSeen = 0, sequencesSeen = 0, canvasesSeen = 0;

 protected:
  // The path depth tells where a value sits: 0 is the root, 1 a top member, 2 an element of
  // "items" or "sequences", 3 a member of the first sequence, and 4 a canvas in that sequence's
  // "canvases".
  Visit OnValue(const Path& path, Kind kind) override {
    switch (path.size()) {
      case 0:
        if (kind == Kind::kObject) return Visit::kWalk;
        // A scalar root is kept only so that OnKept can record its JSON type name for the refusal
        // message.
        if (kind == Kind::kScalar) return Visit::kKeep;
        rootType = "array";
        return Visit::kSkip;
      case 1: {
        const std::string& key = path[0].key;
        if (key == "items") {
          ++itemsSeen;
          // Resetting the count means a repeated "items" member replaces the earlier count instead
          // of adding to it.
          items = 0;
          return kind == Kind::kArray ? Visit::kWalk : Visit::kSkip;
        }
        if (key == "sequences") {
          ++sequencesSeen;
          // A later "sequences" member discards everything counted and kept from the earlier one,
          // so only the last occurrence counts, as it would in a fully parsed document.
          canvases = 0;
          canvasesSeen = 0;
          sequence = Json::object();
          return kind == Kind::kArray ? Visit::kWalk : Visit::kSkip;
        }
        // For example, "label" and "metadata" are kept whole, while a member such as "thumbnail"
        // is passed over unread.
        return IsHeaderKey(key) ? Visit::kKeep : Visit::kSkip;
      }
      case 2:
        if (path[0].key == "items") {
          // Past the cap the rest is not read: nothing after it could make a book of it.
          if (++items > kIiifMaxCanvases) Stop();
          // Canvases are only counted here; their contents are read in the second pass.
          return Visit::kSkip;
        }
        // Only the first element of "sequences", and only when it is an object, is walked; the
        // other sequences are ignored.
        return path[1].index == 0 && kind == Kind::kObject ? Visit::kWalk : Visit::kSkip;
      case 3: {
        const std::string& key = path[2].key;
        if (key == "canvases") {
          ++canvasesSeen;
          canvases = 0;
          return kind == Kind::kArray ? Visit::kWalk : Visit::kSkip;
        }
        // The first sequence's reading direction and hint are kept so they can serve when the
        // manifest's top level gives none.
        return key == "viewingDirection" || key == "viewingHint" ? Visit::kKeep : Visit::kSkip;
      }
      default:
        // Canvases of the last "canvases" array are counted against the same cap as those of
        // "items".
        if (++canvases > kIiifMaxCanvases) Stop();
        return Visit::kSkip;
    }
  }

  // An empty path can only come from a scalar root; its type name (for example "string") makes
  // rootType non-empty, which marks the document as not an object. Top members go into header and
  // sequence members into sequence; a repeated key overwrites the earlier value, so the last
  // occurrence wins.
  void OnKept(const Path& path, Json&& value) override {
    if (path.empty()) {
      rootType = value.type_name();
      return;
    }
    (path.size() == 1 ? header : sequence)[path.back().key] = std::move(value);
  }

 private:
  // The list holds both the 3.0 names and their 2.x counterparts: summary and description, rights
  // and license, requiredStatement and attribution.
  static bool IsHeaderKey(std::string_view key) {
    return key == "@context" || key == "type" || key == "@type" || key == "id" || key == "@id" ||
           key == "label" || key == "viewingDirection" || key == "behavior" ||
           key == "viewingHint" || key == "structures" || key == "metadata" || key == "summary" ||
           key == "description" || key == "requiredStatement" || key == "attribution" ||
           key == "rights" || key == "license";
  }

 protected:
  // Inside what is kept: what the structures, the metadata and the statements hold.
  bool Keeps(std::string_view key) const override {
    static constexpr std::string_view kKeys[] = {
        "id", "@id", "type", "@type", "label", "items", "canvases", "ranges", "members",
        "viewingHint", "behavior", "source", "value", "@value", "@language"};
    return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
  }
  bool FreeBelow(std::string_view key) const override {
    return key == "label" || key == "value" || key == "summary" || key == "description" ||
           key == "attribution" || key == "license";
  }
};

// The canvases of a manifest, each kept only while it is read.
class CanvasWalk : public JsonWalker {
 public:
  // The canvases of 3.0 are the document's "items", those of 2.x its first sequence's
  // "canvases"; of a member given twice, the last counts, as when the whole is read.
  CanvasWalk(const HeaderWalk& header, int version, std::function<void(Json&&)> onCanvas)
      : JsonWalker(kIiifMaxNesting),
        m_header(header),
        m_version(version),
        m_onCanvas(std::move(onCanvas)) {}

 protected:
  // This pass walks only the occurrence that HeaderWalk counted last. For 3.0, each element of
  // that "items" member is kept at depth 2; for 2.x, each element of the chosen "canvases" array
  // is kept at depth 4.
  Visit OnValue(const Path& path, Kind kind) override {
    const bool array = kind == Kind::kArray;
    switch (path.size()) {
      case 0:
        return Visit::kWalk;
      case 1:
        // The counter is raised before the array test, because HeaderWalk counts an occurrence
        // whatever its kind; this keeps the two numberings in step.
        if (m_version == 3 && path[0].key == "items" && ++m_items == m_header.itemsSeen && array) {
          return Visit::kWalk;
        }
        if (m_version == 2 && path[0].key == "sequences" &&
            ++m_sequences == m_header.sequencesSeen && array) {
          return Visit::kWalk;
        }
        return Visit::kSkip;
      case 2:
        if (m_version == 3) return Visit::kKeep;
        return path[1].index == 0 && kind == Kind::kObject ? Visit::kWalk : Visit::kSkip;
      case 3:
        // As above: every "canvases" member of the first sequence is counted, including ones that
        // are not arrays, so the count matches canvasesSeen.
        return path[2].key == "canvases" && ++m_canvases == m_header.canvasesSeen && array
                   ? Visit::kWalk
                   : Visit::kSkip;
      default:
        return Visit::kKeep;
    }
  }
  // Each canvas is handed to the callback as soon as it has been read, so only one canvas tree is
  // held at a time.
  void OnKept(const Path&, Json&& value) override { m_onCanvas(std::move(value)); }
  bool Keeps(std::string_view key) const override { return IsCanvasKey(key); }
  bool FreeBelow(std::string_view key) const override { return key == "label"; }

 private:
  const HeaderWalk& m_header;
  const int m_version;
  std::function<void(Json&&)> m_onCanvas;
  int m_items = 0, m_sequences = 0, m_canvases = 0;
};

// One canvas's page, or why it has none.
void AddCanvas(IiifManifest& book, std::size_t index, const Json& canvas, const Text& manifestUrl,
               const Text& userLanguage) {
  // Builds one page in three steps: an address through the image service when there is one,
  // otherwise the body's own address; then the size the page is expected to arrive at; then a
  // comparison of that size with the painted area.
  IiifPage page;
  page.canvasIndex = index;
  page.canvasId = EitherString(canvas, "id", "@id");
  page.label = LabelText(Member(canvas, "label"), userLanguage);
  page.canvasWidth = Dimension(Member(canvas, "width"));
  page.canvasHeight = Dimension(Member(canvas, "height"));
  const CanvasPainting painting = CanvasImage(canvas, book.version);
  if (!painting.image) {
    if (!painting.painted) {
      // No painting annotation at all means the canvas is a blank leaf; an annotation whose body
      // yields no image is reported with what was found there.
      book.skipped.push_back({index, page.label, IiifSkipReason::kNoImage, {}});
    } else {
      book.skipped.push_back({index, page.label, IiifSkipReason::kUnreadableBody,
                              painting.found.empty() ? Text("no image") : painting.found});
    }
    return;
  }
  const Json& image = *painting.image->image;
  const Selection& selection = painting.image->selection;
  const Text bodyUrl = ResolveId(manifestUrl, painting.image->imageId);
  const std::int64_t bodyWidth = Dimension(Member(image, "width"));
  const std::int64_t bodyHeight = Dimension(Member(image, "height"));
  // The body's size is taken only when both sides are given, so a page never ends up with just one
  // of them.
  if (bodyWidth && bodyHeight) {
    page.imageWidth = bodyWidth;
    page.imageHeight = bodyHeight;
  }

  // Only an object body can carry a service; a body given as a bare address string falls straight
  // through to the fallback below.
  const std::optional<ImageService> service =
      image.is_object() ? FirstImageService(image, book.version, manifestUrl) : std::nullopt;
  // Level 0 serves whole images only.
  const bool cuts = !selection.Whole() && service && service->level != 0;
  if (service) {
    // A size declared by the service takes precedence over the one given on the body.
    if (service->width) {
      page.imageWidth = service->width;
      page.imageHeight = service->height;
    }
    // The size to fit within the limits: the image's size, else the canvas's; when a part is cut,
    // it becomes the size of that part.
    std::int64_t fullWidth = page.imageWidth, fullHeight = page.imageHeight;
    if (!fullWidth && page.canvasWidth && page.canvasHeight) {
      fullWidth = page.canvasWidth;
      fullHeight = page.canvasHeight;
    }
    if (cuts) std::tie(fullWidth, fullHeight) = PartSize(selection, fullWidth, fullHeight);
    // For example, a 2.x service with no "max" in its profile gives ".../full/full/0/default.jpg",
    // while any 3.0 service gives ".../full/max/0/default.jpg".
    Text size = service->api == 3 || service->supportsMax ? "max" : "full";
    // A level-0 service that lists sizes is asked for the largest of them, since it cannot scale
    // to an arbitrary size.
    if (service->level == 0 && service->largestWidth) {
      page.requestWidth = service->largestWidth;
      page.requestHeight = service->largestHeight;
    } else if (service->Limited() && fullWidth) {
      std::tie(page.requestWidth, page.requestHeight) = FitWithin(fullWidth, fullHeight, *service);
    }
    // An explicit size replaces "max" or "full"; for example, 1000 by 750 is written "1000,750".
    if (page.requestWidth) {
      size = std::to_string(page.requestWidth) + "," + std::to_string(page.requestHeight);
    }
    // The region and rotation change only when the service can cut; otherwise they stay "full" and
    // "0".
    if (cuts) {
      page.region = selection.region;
      page.rotation = selection.rotation;
    }
    const Text url =
        service->url + "/" + page.region + "/" + size + "/" + page.rotation + "/default.jpg";
    // If the built address does not parse, the request fields go back to their defaults and the
    // body's own address is tried below.
    if (ParseUrl(url)) {
      page.imageUrl = url;
      page.serviceUrl = service->url;
      page.format = "image/jpeg";
    } else {
      page.requestWidth = page.requestHeight = 0;
      page.region = "full";
      page.rotation = "0";
    }
  }
  // This is reached when there is no service, or when the address built on the service was
  // unusable.
  if (page.imageUrl.empty()) {
    if (!ParseUrl(bodyUrl)) {
      book.skipped.push_back({index, page.label, IiifSkipReason::kNoUsableImage, Quote(bodyUrl)});
      return;
    }
    page.imageUrl = bodyUrl;
    // The format is taken from the body's "format" member, which only an object body has; a string
    // body leaves it empty.
    page.format = image.is_object() ? StringOf(Member(image, "format")) : Text();
  }
  // A part was selected, yet the request still covers the whole image unrotated: no service could
  // cut it, or the cut address failed.
  page.wholeImageForPart = !selection.Whole() && page.region == "full" && page.rotation == "0";

  // The expected size is the size asked for when there is one; otherwise it is the declared image
  // size, narrowed to the selected part when a region is requested without an explicit size.
  std::int64_t expectedWidth = page.requestWidth ? page.requestWidth : page.imageWidth;
  std::int64_t expectedHeight = page.requestWidth ? page.requestHeight : page.imageHeight;
  if (!page.requestWidth && page.region != "full") {
    std::tie(expectedWidth, expectedHeight) = PartSize(selection, page.imageWidth, page.imageHeight);
  }
  // An image painted on part of its canvas is measured against that part.
  page.areaWidth = page.canvasWidth;
  page.areaHeight = page.canvasHeight;
  PaintedArea(canvas, book.version, page.areaWidth, page.areaHeight);
  // All three sizes must be known for the comparison; for example, a request of 1000 by 750 on a
  // painted area of 2000 by 1500 marks the page as smaller than its canvas.
  page.smallerThanCanvas = expectedWidth && page.areaWidth && page.areaHeight &&
                           (expectedWidth < page.areaWidth || expectedHeight < page.areaHeight);
  book.pages.push_back(std::move(page));
}

bool IsPaged(const Json* hint) { return HasString(hint, "paged"); }

// The manifest is left at its defaults, so a refused read never carries any pages.
IiifManifestRead Refused(IiifManifestError error, Text detail) {
  IiifManifestRead out;
  out.error = error;
  out.detail = std::move(detail);
  return out;
}

// ReadIiifManifest compares the found text with this marker to tell a Collection from other
// refusals, so kindOf must return exactly this text.
constexpr const char* kCollectionFound = "a Collection";

// Which Presentation API the object follows (2 or 3), or what it is instead.
std::variant<int, Text> PresentationVersion(const Json& root) {
  const Text type3 = StringOf(Member(root, "type"));
  const Text type2 = StringOf(Member(root, "@type"));
  const Text anyType = type3.empty() ? type2 : type3;
  const std::vector<Text> contexts = StringsOf(Member(root, "@context"));
  if (contexts.empty()) {
    return anyType.empty() ? Text("an object without @context")
                           : "an object without @context (type " + Quote(anyType) + ")";
  }
  const auto kindOf = [&](const Text& type, const char* manifest, const char* collection,
                          int version) -> std::variant<int, Text> {
    if (type == manifest) return version;
    if (type == collection) return Text(kCollectionFound);
    if (type.empty()) {
      return Text("a Presentation ") + std::to_string(version) + " object without type";
    }
    return "type " + Quote(type);
  };
  // The 3.0 context is checked first, so a document that names both contexts is read as 3.0.
  if (AnyContains(contexts, "iiif.io/api/presentation/3/context.json")) {
    return kindOf(type3.empty() ? type2 : type3, "Manifest", "Collection", 3);
  }
  if (AnyContains(contexts, "iiif.io/api/presentation/2/context.json")) {
    return kindOf(type2.empty() ? type3 : type2, "sc:Manifest", "sc:Collection", 2);
  }
  if (AnyContains(contexts, "iiif.io/api/image/")) {
    return Text("@context names Image API (an image's info.json)");
  }
  // Names the first context, so the refusal shows what the document declares itself to be.
  return "@context names " + Quote(contexts.front());
}

}  // namespace

// The byte limit is checked before anything is parsed, and the detail reports the exact size in
// bytes.
IiifManifestRead ReadIiifManifest(std::string_view bytes, const Text& manifestUrl,
                                  const Text& userLanguage) {
  if (bytes.size() > kIiifMaxManifestBytes) {
    return Refused(IiifManifestError::kTooLarge, std::to_string(bytes.size()) +
                                                     " bytes, more than " +
                                                     std::to_string(kIiifMaxManifestBytes));
  }
  ViewBuffer view(bytes);
  std::istream in(&view);
  return ReadIiifManifest(in, manifestUrl, userLanguage);
}

IiifManifestRead ReadIiifManifest(std::istream& in, const Text& manifestUrl,
                                  const Text& userLanguage) {
  // The stream may be at its end or in a failed state from earlier use; clearing it and seeking to
  // 0 makes the first pass start at the beginning.
  in.clear();
  in.seekg(0);
  // An HTML page is refused before any JSON parsing is tried.
  if (LooksLikeWebPage(in)) return Refused(IiifManifestError::kWebPage, "a web page");

  HeaderWalk header;
  bool tooLarge = false;
  // A walk that stopped at the canvas cap returns false too, but that case is not a parse error;
  // it is refused further down.
  if (!WalkJson(in, header, kIiifMaxManifestBytes, tooLarge) && !header.Stopped()) {
    if (tooLarge) {
      // Shifting by 20 gives whole MiB, so the 64u << 20 limit reads as "64 MiB".
      return Refused(IiifManifestError::kTooLarge,
                     "larger than " + std::to_string(kIiifMaxManifestBytes >> 20) + " MiB");
    }
    if (header.TooDeep()) {
      return Refused(IiifManifestError::kTooDeep,
                     "nested deeper than " + std::to_string(kIiifMaxNesting) + " levels");
    }
    const Text error = EscapeControls(header.Error());
    return Refused(IiifManifestError::kNotJson, error.empty() ? Text("unreadable") : error);
  }
  // A non-empty rootType means the root was an array or a scalar, never an object.
  if (!header.rootType.empty()) {
    return Refused(IiifManifestError::kNotManifest, "a JSON " + header.rootType + ", not an object");
  }
  const std::variant<int, Text> kind = PresentationVersion(header.header);
  // A walk stopped at the cap is refused as too many canvases even when the header would also show
  // it is no manifest, since the rest of the document was never read.
  if (header.Stopped()) {
    // Stopped at the cap: what the rest would have said is not known, and need not be.
    return Refused(IiifManifestError::kTooManyCanvases,
                   "more than " + std::to_string(kIiifMaxCanvases) + " canvases");
  }
  if (const Text* found = std::get_if<Text>(&kind)) {
    return Refused(*found == kCollectionFound ? IiifManifestError::kCollection
                                              : IiifManifestError::kNotManifest,
                   *found);
  }
  IiifManifestRead out;
  IiifManifest& book = out.manifest;
  book.version = std::get<int>(kind);
  // The count comes from the member CanvasWalk will actually read: "items" for 3.0, the first
  // sequence's "canvases" for 2.x.
  const std::size_t count = book.version == 3 ? header.items : header.canvases;
  if (count > kIiifMaxCanvases) {
    return Refused(IiifManifestError::kTooManyCanvases,
                   std::to_string(count) + " canvases, more than " +
                       std::to_string(kIiifMaxCanvases));
  }
  book.id = EitherString(header.header, "id", "@id");
  book.title = LabelText(Member(header.header, "label"), userLanguage);
  // A direction at the top level takes precedence; only 2.x manifests put it on the sequence
  // instead.
  const Json* direction = Member(header.header, "viewingDirection");
  if (!direction) direction = Member(header.sequence, "viewingDirection");
  book.rightToLeft = StringOf(direction) == "right-to-left";
  // 3.0 gives "paged" in "behavior"; 2.x gives it in "viewingHint", at the top level or else on
  // the first sequence.
  if (book.version == 3) {
    book.paged = IsPaged(Member(header.header, "behavior"));
  } else {
    const Json* hint = Member(header.header, "viewingHint");
    if (!hint) hint = Member(header.sequence, "viewingHint");
    book.paged = IsPaged(hint);
  }

  // The index counts every canvas, skipped ones included, so canvasIndex is a position among all
  // canvases and not among the pages.
  std::size_t index = 0;
  CanvasWalk canvases(header, book.version, [&](Json&& canvas) {
    AddCanvas(book, index++, canvas, manifestUrl, userLanguage);
  });
  if (!WalkJson(in, canvases, kIiifMaxManifestBytes, tooLarge)) {
    // The first walk read the same bytes whole: only a stream that changed meanwhile ends here.
    return Refused(IiifManifestError::kNotJson, "changed while it was read");
  }
  // Structures are read after the pages, because ranges find their pages through the canvas ids of
  // the pages already built.
  ReadStructures(header.header, book, userLanguage);
  ReadAbout(header.header, book, userLanguage);
  return out;
}

}  // namespace bf
