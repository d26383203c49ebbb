#include "book/IiifManifest.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/Utf8.h"
#include "http/Url.h"

namespace bf {

namespace {

// Object members keep the manifest's order: "the first language of a map" depends on it.
using Json = nlohmann::ordered_json;

// Sizes beyond this are no real image; keeping below it keeps width * height in range.
constexpr std::int64_t kMaxDimension = std::int64_t{1} << 30;
constexpr std::size_t kDetailCodePoints = 80;

// Checks the syntax and counts the nesting, building nothing: the tree is built afterwards
// only from input known to be within bounds.
class NestingCheck : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return Enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return Leave(); }
  bool start_array(std::size_t) override { return Enter(); }
  bool end_array() override { return Leave(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception& error) override {
    m_error = error.what();
    return false;
  }

  bool tooDeep = false;
  // The parser's message without its "[json.exception...] " tag; empty when none.
  Text Error() const {
    const std::size_t tag = m_error.find("] ");
    return m_error.rfind('[', 0) == 0 && tag != Text::npos ? m_error.substr(tag + 2) : m_error;
  }

 private:
  bool Enter() {
    if (++m_depth > kIiifMaxNesting) tooDeep = true;
    return !tooDeep;
  }
  bool Leave() {
    --m_depth;
    return true;
  }

  int m_depth = 0;
  Text m_error;
};

// What a detail may quote of the input: a short, printable piece.
Text Quote(std::string_view text) {
  std::size_t end = 0, count = 0;
  while (end < text.size() && count < kDetailCodePoints) {
    const std::size_t length = Utf8SequenceLength(static_cast<unsigned char>(text[end]));
    end += length == 0 ? 1 : std::min(length, text.size() - end);
    ++count;
  }
  Text out = EscapeControls(text.substr(0, end));
  if (end < text.size()) out += "...";
  return out;
}

const Json* Member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

Text StringOf(const Json* value) {
  return value && value->is_string() ? value->get_ref<const Text&>() : Text();
}

// The first of two spellings that holds a string ("id" in 3.0, "@id" in 2.x, and the mixes
// found in the wild).
Text EitherString(const Json& object, const char* first, const char* second) {
  Text value = StringOf(Member(object, first));
  return value.empty() ? StringOf(Member(object, second)) : value;
}

// A string, or the strings of an array.
std::vector<Text> StringsOf(const Json* value) {
  std::vector<Text> out;
  if (!value) return out;
  if (value->is_string()) out.push_back(value->get_ref<const Text&>());
  if (value->is_array()) {
    for (const Json& item : *value) {
      if (item.is_string()) out.push_back(item.get_ref<const Text&>());
    }
  }
  return out;
}

bool HasString(const Json* value, std::string_view wanted) {
  const std::vector<Text> strings = StringsOf(value);
  return std::find(strings.begin(), strings.end(), wanted) != strings.end();
}

bool AnyContains(const std::vector<Text>& strings, std::string_view piece) {
  return std::any_of(strings.begin(), strings.end(),
                     [&](const Text& s) { return s.find(piece) != Text::npos; });
}

// An id read against the manifest's address. An empty one (or a bare fragment) would name the
// manifest itself: it names nothing.
Text ResolveId(const Text& manifestUrl, const Text& id) {
  if (id.empty() || id.front() == '#') return {};
  return ResolveReference(manifestUrl, id);
}

// A declared size: a positive whole number within reason, else 0.
std::int64_t Dimension(const Json* value) {
  if (!value) return 0;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    return n >= 1 && n <= static_cast<std::uint64_t>(kMaxDimension) ? static_cast<std::int64_t>(n)
                                                                    : 0;
  }
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    return n >= 1 && n <= kMaxDimension ? n : 0;
  }
  if (value->is_number_float()) {
    const double n = value->get<double>();
    return n >= 1 && n <= static_cast<double>(kMaxDimension) ? static_cast<std::int64_t>(n) : 0;
  }
  return 0;
}

Text PrimarySubtag(std::string_view language) {
  return AsciiLowerCase(language.substr(0, language.find_first_of("-_")));
}

// A label in any of its forms: a plain string, a 3.0 language map, a 2.x {"@value",
// "@language"} object, or a 2.x array of strings and such objects.
Text LabelText(const Json* label, const Text& userLanguage) {
  if (!label) return {};
  if (label->is_string()) return label->get_ref<const Text&>();
  // (language, value) in the manifest's order; "" for none.
  std::vector<std::pair<Text, Text>> values;
  const auto addValued = [&](const Json& item) {
    if (item.is_string()) values.emplace_back(Text(), item.get_ref<const Text&>());
    const Json* value = Member(item, "@value");
    if (value && value->is_string()) {
      values.emplace_back(StringOf(Member(item, "@language")), value->get_ref<const Text&>());
    }
  };
  if (label->is_object() && !Member(*label, "@value")) {
    for (const auto& [language, texts] : label->items()) {
      const Text key = language == "none" || language == "@none" ? Text() : language;
      for (const Text& text : StringsOf(&texts)) values.emplace_back(key, text);
    }
  } else if (label->is_array()) {
    for (const Json& item : *label) addValued(item);
  } else {
    addValued(*label);
  }
  if (values.empty()) return {};

  const Text* chosen = nullptr;
  for (const auto& [language, text] : values) {
    if (language.empty()) {
      chosen = &language;
      break;
    }
  }
  const Text user = PrimarySubtag(userLanguage);
  if (!chosen && !user.empty()) {
    for (const auto& [language, text] : values) {
      if (PrimarySubtag(language) == user) {
        chosen = &language;
        break;
      }
    }
  }
  if (!chosen) chosen = &values.front().first;
  Text out;
  for (const auto& [language, text] : values) {
    if (language != *chosen) continue;
    if (!out.empty()) out += ' ';
    out += text;
  }
  return out;
}

// An Image API service (2 or 3; 1.x is not used) an image can be fetched through.
struct ImageService {
  Text url;  // without a trailing "/"
  int api = 0;
  int level = -1;
  bool supportsMax = false;
  std::int64_t maxWidth = 0, maxHeight = 0, maxArea = 0;
  std::int64_t width = 0, height = 0;
  std::int64_t largestWidth = 0, largestHeight = 0;  // the largest of "sizes"
};

int ProfileLevel(const std::vector<Text>& profiles) {
  for (const Text& profile : profiles) {
    const std::size_t at = profile.rfind("level");
    if (at != Text::npos && at + 5 < profile.size() && profile[at + 5] >= '0' &&
        profile[at + 5] <= '2') {
      return profile[at + 5] - '0';
    }
  }
  return -1;
}

std::optional<ImageService> ReadImageService(const Json& service, int manifestVersion,
                                             const Text& manifestUrl) {
  if (!service.is_object()) return std::nullopt;
  const Text type = EitherString(service, "type", "@type");
  const std::vector<Text> contexts = StringsOf(Member(service, "@context"));
  const Json* profile = Member(service, "profile");
  std::vector<Text> profiles = StringsOf(profile);
  std::vector<const Json*> profileObjects;
  if (profile && profile->is_object()) profileObjects.push_back(profile);
  if (profile && profile->is_array()) {
    for (const Json& item : *profile) {
      if (item.is_object()) profileObjects.push_back(&item);
    }
  }

  ImageService out;
  out.level = ProfileLevel(profiles);
  if (type == "ImageService3" || AnyContains(contexts, "iiif.io/api/image/3") ||
      AnyContains(profiles, "iiif.io/api/image/3/")) {
    out.api = 3;
  } else if (type == "ImageService2" || AnyContains(contexts, "iiif.io/api/image/2") ||
             AnyContains(profiles, "iiif.io/api/image/2/")) {
    out.api = 2;
  } else if (type.empty() && contexts.empty() && out.level >= 0 && !AnyContains(profiles, "/")) {
    // A bare "level1" names the Image API of the manifest's own generation.
    out.api = manifestVersion == 3 ? 3 : 2;
  } else {
    return std::nullopt;
  }

  Text url = ResolveId(manifestUrl, EitherString(service, "id", "@id"));
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (!ParseUrl(url)) return std::nullopt;
  out.url = std::move(url);

  std::vector<const Json*> limitHolders{&service};
  limitHolders.insert(limitHolders.end(), profileObjects.begin(), profileObjects.end());
  for (const Json* holder : limitHolders) {
    if (!out.maxWidth) out.maxWidth = Dimension(Member(*holder, "maxWidth"));
    if (!out.maxHeight) out.maxHeight = Dimension(Member(*holder, "maxHeight"));
    if (!out.maxArea) out.maxArea = Dimension(Member(*holder, "maxArea"));
  }
  // A width limit alone limits the height as well.
  if (out.maxWidth && !out.maxHeight) out.maxHeight = out.maxWidth;
  for (const Json* object : profileObjects) {
    if (HasString(Member(*object, "supports"), "max")) out.supportsMax = true;
  }
  out.width = Dimension(Member(service, "width"));
  out.height = Dimension(Member(service, "height"));
  if (!out.width || !out.height) out.width = out.height = 0;
  const Json* sizes = Member(service, "sizes");
  if (sizes && sizes->is_array()) {
    for (const Json& size : *sizes) {
      const std::int64_t w = Dimension(Member(size, "width"));
      const std::int64_t h = Dimension(Member(size, "height"));
      if (w && h && w * h > out.largestWidth * out.largestHeight) {
        out.largestWidth = w;
        out.largestHeight = h;
      }
    }
  }
  return out;
}

std::optional<ImageService> FirstImageService(const Json& image, int manifestVersion,
                                              const Text& manifestUrl) {
  const Json* service = Member(image, "service");
  if (!service) return std::nullopt;
  if (!service->is_array()) return ReadImageService(*service, manifestVersion, manifestUrl);
  for (const Json& item : *service) {
    if (auto found = ReadImageService(item, manifestVersion, manifestUrl)) return found;
  }
  return std::nullopt;
}

// The image of a painting body: an Image itself, or the first Image of a Choice (3.0 "items",
// 2.x "default" then "item").
const Json* ImageOfBody(const Json& body, int depth = 0) {
  if (!body.is_object() || depth > 4) return nullptr;
  const Text type = EitherString(body, "type", "@type");
  if (type == "Image" || type == "dctypes:Image") return &body;
  if (type == "Choice" || type == "oa:Choice") {
    if (const Json* fallback = Member(body, "default")) {
      if (const Json* image = ImageOfBody(*fallback, depth + 1)) return image;
    }
    for (const char* name : {"items", "item"}) {
      const Json* items = Member(body, name);
      if (!items) continue;
      if (!items->is_array()) {
        if (const Json* image = ImageOfBody(*items, depth + 1)) return image;
        continue;
      }
      for (const Json& item : *items) {
        if (const Json* image = ImageOfBody(item, depth + 1)) return image;
      }
    }
    return nullptr;
  }
  // Untyped, but plainly an image.
  if (type.empty() && StringOf(Member(body, "format")).rfind("image/", 0) == 0) return &body;
  return nullptr;
}

const Json* ImageOfBodies(const Json* bodies) {
  if (!bodies) return nullptr;
  if (!bodies->is_array()) return ImageOfBody(*bodies);
  for (const Json& body : *bodies) {
    if (const Json* image = ImageOfBody(body)) return image;
  }
  return nullptr;
}

bool Paints(const Json& annotation, const char* motivation) {
  const Json* given = Member(annotation, "motivation");
  return !given || HasString(given, motivation);
}

// The first painted image of a canvas.
const Json* CanvasImage(const Json& canvas, int version) {
  if (version == 3) {
    const Json* pages = Member(canvas, "items");
    if (!pages || !pages->is_array()) return nullptr;
    for (const Json& page : *pages) {
      const Json* annotations = Member(page, "items");
      if (!annotations || !annotations->is_array()) continue;
      for (const Json& annotation : *annotations) {
        if (!annotation.is_object() || !Paints(annotation, "painting")) continue;
        if (const Json* image = ImageOfBodies(Member(annotation, "body"))) return image;
      }
    }
    return nullptr;
  }
  const Json* annotations = Member(canvas, "images");
  if (!annotations || !annotations->is_array()) return nullptr;
  for (const Json& annotation : *annotations) {
    if (!annotation.is_object() || !Paints(annotation, "sc:painting")) continue;
    if (const Json* image = ImageOfBodies(Member(annotation, "resource"))) return image;
  }
  return nullptr;
}

// The largest size within the limits, the aspect ratio kept (to whole pixels, at least 1).
// Width and height limits in whole numbers, so a limit reached is met exactly.
std::pair<std::int64_t, std::int64_t> FitWithin(std::int64_t width, std::int64_t height,
                                                const ImageService& s) {
  std::int64_t w = width, h = height;
  if (s.maxWidth && w > s.maxWidth) {
    w = s.maxWidth;
    h = std::max<std::int64_t>(1, height * s.maxWidth / width);
  }
  if (s.maxHeight && h > s.maxHeight) {
    h = s.maxHeight;
    w = std::max<std::int64_t>(1, width * s.maxHeight / height);
  }
  if (s.maxArea && w * h > s.maxArea) {
    const double scale = std::sqrt(static_cast<double>(s.maxArea) /
                                   (static_cast<double>(width) * static_cast<double>(height)));
    w = std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(width) * scale));
    h = std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(height) * scale));
    // Rounding may land one over.
    if (w * h > s.maxArea) w = std::max<std::int64_t>(1, s.maxArea / h);
    if (w * h > s.maxArea) h = std::max<std::int64_t>(1, s.maxArea / w);
  }
  return {w, h};
}

// One canvas's page, or why it has none.
void AddCanvas(IiifManifest& book, std::size_t index, const Json& canvas, const Text& manifestUrl,
               const Text& userLanguage) {
  IiifPage page;
  page.canvasIndex = index;
  page.label = LabelText(Member(canvas, "label"), userLanguage);
  page.canvasWidth = Dimension(Member(canvas, "width"));
  page.canvasHeight = Dimension(Member(canvas, "height"));
  const Json* image = CanvasImage(canvas, book.version);
  if (!image) {
    book.skipped.push_back({index, page.label, IiifSkipReason::kNoImage, {}});
    return;
  }
  const Text bodyUrl = ResolveId(manifestUrl, EitherString(*image, "id", "@id"));
  const std::int64_t bodyWidth = Dimension(Member(*image, "width"));
  const std::int64_t bodyHeight = Dimension(Member(*image, "height"));
  if (bodyWidth && bodyHeight) {
    page.imageWidth = bodyWidth;
    page.imageHeight = bodyHeight;
  }

  if (const auto service = FirstImageService(*image, book.version, manifestUrl)) {
    if (service->width) {
      page.imageWidth = service->width;
      page.imageHeight = service->height;
    }
    std::int64_t fullWidth = page.imageWidth, fullHeight = page.imageHeight;
    if (!fullWidth && page.canvasWidth && page.canvasHeight) {
      fullWidth = page.canvasWidth;
      fullHeight = page.canvasHeight;
    }
    Text size = service->api == 3 || service->supportsMax ? "max" : "full";
    if (service->level == 0 && service->largestWidth) {
      page.requestWidth = service->largestWidth;
      page.requestHeight = service->largestHeight;
    } else if ((service->maxWidth || service->maxHeight || service->maxArea) && fullWidth) {
      std::tie(page.requestWidth, page.requestHeight) = FitWithin(fullWidth, fullHeight, *service);
    }
    if (page.requestWidth) {
      size = std::to_string(page.requestWidth) + "," + std::to_string(page.requestHeight);
    }
    const Text url = service->url + "/full/" + size + "/0/default.jpg";
    if (ParseUrl(url)) {
      page.imageUrl = url;
      page.serviceUrl = service->url;
      page.format = "image/jpeg";
    } else {
      page.requestWidth = page.requestHeight = 0;
    }
  }
  if (page.imageUrl.empty()) {
    if (!ParseUrl(bodyUrl)) {
      book.skipped.push_back({index, page.label, IiifSkipReason::kNoUsableImage, Quote(bodyUrl)});
      return;
    }
    page.imageUrl = bodyUrl;
    page.format = StringOf(Member(*image, "format"));
  }

  const std::int64_t expectedWidth = page.requestWidth ? page.requestWidth : page.imageWidth;
  const std::int64_t expectedHeight = page.requestWidth ? page.requestHeight : page.imageHeight;
  page.smallerThanCanvas = expectedWidth && page.canvasWidth && page.canvasHeight &&
                           (expectedWidth < page.canvasWidth || expectedHeight < page.canvasHeight);
  book.pages.push_back(std::move(page));
}

bool IsPaged(const Json* hint) { return HasString(hint, "paged"); }

IiifManifestRead NotManifest(Text detail) {
  IiifManifestRead out;
  out.error = IiifManifestError::kNotManifest;
  out.detail = std::move(detail);
  return out;
}

// Which Presentation API the object follows (2 or 3), or what it is instead.
std::variant<int, Text> PresentationVersion(const Json& root) {
  if (!root.is_object()) return Text("a JSON ") + root.type_name() + ", not an object";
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
    if (type == collection) return Text("a Collection");
    if (type.empty()) {
      return Text("a Presentation ") + std::to_string(version) + " object without type";
    }
    return "type " + Quote(type);
  };
  if (AnyContains(contexts, "iiif.io/api/presentation/3/context.json")) {
    return kindOf(type3.empty() ? type2 : type3, "Manifest", "Collection", 3);
  }
  if (AnyContains(contexts, "iiif.io/api/presentation/2/context.json")) {
    return kindOf(type2.empty() ? type3 : type2, "sc:Manifest", "sc:Collection", 2);
  }
  if (AnyContains(contexts, "iiif.io/api/image/")) {
    return Text("@context names Image API (an image's info.json)");
  }
  return "@context names " + Quote(contexts.front());
}

// --- Folder names ---

bool IsDeviceName(std::string_view stem) {
  const Text lower = AsciiLowerCase(stem);
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul" || lower == "conin$" ||
      lower == "conout$") {
    return true;
  }
  if (lower.rfind("com", 0) != 0 && lower.rfind("lpt", 0) != 0) return false;
  const std::string_view number = std::string_view(lower).substr(3);
  // Windows counts COM0 and the superscript digits (¹ ² ³) as well.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Trailing dots and spaces go (Windows drops them), and white space around the name.
void TrimEnds(Text& name) {
  for (;;) {
    Text trimmed = TrimSpaceAndFormat(name);
    while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) trimmed.pop_back();
    if (trimmed == name) return;
    name = std::move(trimmed);
  }
}

constexpr std::size_t kFolderCodePoints = 80;

Text SafeFolderName(std::string_view text) {
  Text name;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = Utf8SequenceLength(static_cast<unsigned char>(text[at]));
    std::u32string decoded;
    if (length == 0 || at + length > text.size() || !DecodeUtf8(text.substr(at, length), decoded) ||
        decoded.size() != 1) {
      name += '_';
      ++at;
      continue;
    }
    const char32_t c = decoded[0];
    if (IsControlCodePoint(c) ||
        (c < 0x80 &&
         std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos)) {
      name += '_';
    } else {
      name.append(text.substr(at, length));
    }
    at += length;
  }
  TrimEnds(name);

  // "con.txt" is the device as well: what comes before the first dot decides.
  const std::size_t stemEnd = name.find('.');
  std::size_t stemLength = std::min(stemEnd, name.size());
  while (stemLength > 0 && name[stemLength - 1] == ' ') --stemLength;
  if (IsDeviceName(std::string_view(name).substr(0, stemLength))) name.insert(stemLength, "_");

  std::size_t end = 0, count = 0;
  while (end < name.size() && count < kFolderCodePoints) {
    end += std::max<std::size_t>(1, Utf8SequenceLength(static_cast<unsigned char>(name[end])));
    ++count;
  }
  name.resize(std::min(end, name.size()));
  TrimEnds(name);
  return name;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = AsciiLower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// %XX decoded, unless that gives no well-formed UTF-8.
Text PercentDecoded(const Text& text) {
  Text out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return IsValidUtf8(out) ? out : text;
}

bool EndsWithLower(const Text& text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (AsciiLower(text[text.size() - suffix.size() + i]) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

IiifManifestRead ReadIiifManifest(std::string_view bytes, const Text& manifestUrl,
                                  const Text& userLanguage) {
  IiifManifestRead out;
  if (bytes.size() > kIiifMaxManifestBytes) {
    out.error = IiifManifestError::kTooLarge;
    out.detail =
        std::to_string(bytes.size()) + " bytes, more than " + std::to_string(kIiifMaxManifestBytes);
    return out;
  }
  // Neither parse throws on bad input (errors come to the checker, or as a discarded value);
  // whatever else the library throws still ends as "not JSON", never past the caller.
  Json root;
  try {
    NestingCheck check;
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &check)) {
      if (check.tooDeep) {
        out.error = IiifManifestError::kTooDeep;
        out.detail = "nested deeper than " + std::to_string(kIiifMaxNesting) + " levels";
      } else {
        out.error = IiifManifestError::kNotJson;
        out.detail = EscapeControls(check.Error());
      }
      return out;
    }
    root = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  } catch (const Json::exception& error) {
    root = Json(Json::value_t::discarded);
    out.detail = EscapeControls(error.what());
  }
  if (root.is_discarded()) {
    out.error = IiifManifestError::kNotJson;
    if (out.detail.empty()) out.detail = "unreadable";
    return out;
  }

  const std::variant<int, Text> kind = PresentationVersion(root);
  if (const Text* found = std::get_if<Text>(&kind)) return NotManifest(*found);
  IiifManifest& book = out.manifest;
  book.version = std::get<int>(kind);
  book.title = LabelText(Member(root, "label"), userLanguage);

  const Json* canvases = nullptr;
  const Json* sequence = nullptr;
  if (book.version == 3) {
    canvases = Member(root, "items");
  } else {
    const Json* sequences = Member(root, "sequences");
    if (sequences && sequences->is_array() && !sequences->empty()) sequence = &sequences->front();
    if (sequence) canvases = Member(*sequence, "canvases");
  }
  if (canvases && canvases->is_array()) {
    std::size_t index = 0;
    for (const Json& canvas : *canvases)
      AddCanvas(book, index++, canvas, manifestUrl, userLanguage);
  }

  const Json* direction = Member(root, "viewingDirection");
  if (!direction && sequence) direction = Member(*sequence, "viewingDirection");
  book.rightToLeft = StringOf(direction) == "right-to-left";
  if (book.version == 3) {
    book.paged = IsPaged(Member(root, "behavior"));
  } else {
    const Json* hint = Member(root, "viewingHint");
    if (!hint && sequence) hint = Member(*sequence, "viewingHint");
    book.paged = IsPaged(hint);
  }
  return out;
}

Text IiifFolderName(const Text& title, const Text& fallback) {
  Text name = SafeFolderName(title);
  if (name.empty()) name = SafeFolderName(fallback);
  return name.empty() ? Text("book") : name;
}

Text IiifFallbackName(const Text& manifestUrl) {
  Text url = manifestUrl.substr(0, manifestUrl.find_first_of("?#"));
  Text host;
  const std::size_t scheme = url.find("://");
  if (scheme != Text::npos) {
    const std::size_t pathStart = url.find('/', scheme + 3);
    host = url.substr(scheme + 3, pathStart == Text::npos ? Text::npos : pathStart - scheme - 3);
    host = host.substr(host.find('@') == Text::npos ? 0 : host.find('@') + 1);
    url = pathStart == Text::npos ? Text() : url.substr(pathStart);
  }
  std::vector<Text> segments;
  for (const Text& segment : SplitText(url, '/')) {
    if (!segment.empty()) segments.push_back(segment);
  }
  if (segments.empty()) return host;
  Text name = segments.back();
  const Text lower = AsciiLowerCase(name);
  if (segments.size() >= 2 &&
      (lower == "manifest" || lower == "manifest.json" || lower == "manifest.jsonld")) {
    name = segments[segments.size() - 2];
  }
  for (std::string_view suffix : {".jsonld", ".json"}) {
    if (EndsWithLower(name, suffix) && name.size() > suffix.size()) {
      name.resize(name.size() - suffix.size());
      break;
    }
  }
  return PercentDecoded(name);
}

}  // namespace bf
