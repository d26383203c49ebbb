/*
 * Reads what a canvas paints from its JSON tree. CanvasImage looks at each painting annotation
 * (3.0 items/items/body, 2.x images/resource) and passes its bodies to ImageOfBody. That function
 * recurses through Choice and SpecificResource wrappers down to an Image. On the way, TakeFragment
 * and ReadXywh move any "#xywh=" fragment into a Selection, and ReadSelectors applies selectors to
 * it. The `found` text keeps the first reason a body gave no image. PaintedArea takes the canvas
 * area from the first annotation's target, and PartSize turns a Selection plus an image size into
 * pixels.
 */
#include "book/IiifCanvas.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace bf::iiif {

namespace {

// Accepts plain digits, plus at most one dot when `fraction` is set. There is no sign or exponent,
// so negatives are refused. For example, "12.5" passes with `fraction` set, while "." and "-3"
// fail. The 12-character cap keeps stod and stoll within range.
bool IsNumber(std::string_view text, bool fraction) {
  if (text.empty() || text.size() > 12) return false;
  bool digits = false, dot = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && fraction && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  return digits;
}

// "x,y,w,h" of numbers, w and h above 0; the pixels when they are whole numbers.
bool ReadBox(std::string_view text, bool fraction, Selection& out) {
  const std::vector<Text> parts = SplitText(text, ',');
  if (parts.size() != 4) return false;
  for (const Text& part : parts) {
    if (!IsNumber(part, fraction)) return false;
  }
  // A zero or negative width or height rejects the box; "0.0" counts as zero.
  if (std::stod(parts[2]) <= 0 || std::stod(parts[3]) <= 0) return false;
  // A percent box is only checked: `out` keeps its pixel fields.
  if (!fraction) {
    std::int64_t values[4];
    for (int i = 0; i < 4; ++i)
      values[i] = std::min<std::int64_t>(std::stoll(parts[i]), kMaxDimension);
    out.x = values[0];
    out.y = values[1];
    out.width = values[2];
    out.height = values[3];
  }
  return true;
}

// A media fragment "xywh=…" ("pixel:" or "percent:" before the numbers).
bool ReadXywh(std::string_view fragment, Selection& out) {
  // rfind with position 0 tests for a prefix.
  if (fragment.rfind("xywh=", 0) != 0) return false;
  std::string_view box = fragment.substr(5);
  bool percent = false;
  if (box.rfind("pixel:", 0) == 0) {
    box.remove_prefix(6);
  } else if (box.rfind("percent:", 0) == 0) {
    box.remove_prefix(8);
    percent = true;
  }
  // The box is read into a fresh Selection, so a box that fails to parse leaves `out` unchanged.
  Selection read;
  if (!ReadBox(box, percent, read)) return false;
  read.percent = percent;
  // The region uses Image API syntax. For example, "xywh=percent:5,5,50,50" gives region
  // "pct:5,5,50,50" with percent set, while "xywh=1,2,3,4" gives "1,2,3,4".
  read.region = (percent ? "pct:" : "") + Text(box);
  // Any rotation read earlier survives the new box.
  read.rotation = out.rotation;
  out = read;
  return true;
}

// A leading "!" is allowed and kept in the stored text. The number must be below 360. On failure,
// `out` keeps its old value.
bool ReadRotation(const Text& text, Text& out) {
  std::string_view value = text;
  if (!value.empty() && value.front() == '!') value.remove_prefix(1);
  if (!IsNumber(value, true) || std::stod(Text(value)) >= 360) return false;
  out = text;
  return true;
}

// A selector of a SpecificResource, or an array of them.
void ReadSelectors(const Json* selector, Selection& out) {
  if (!selector) return;
  // Selectors in an array are applied in turn, so a later one overrides an earlier one.
  if (selector->is_array()) {
    for (const Json& item : *selector) ReadSelectors(&item, out);
    return;
  }
  const Text type = EitherString(*selector, "type", "@type");
  if (type == "ImageApiSelector" || type == "iiif:ImageApiSelector") {
    const Text region = StringOf(Member(*selector, "region"));
    Selection read;
    // A "pct:" region changes only the region text and the percent flag.
    if (region.rfind("pct:", 0) == 0 && ReadBox(std::string_view(region).substr(4), true, read)) {
      out.region = region;
      out.percent = true;
    } else if (ReadBox(region, false, read)) {
      read.rotation = out.rotation;
      out = read;
      out.region = region;
    } else if (region == "square") {
      out.region = region;
    }
    // Rotation is read whatever the region was.
    ReadRotation(StringOf(Member(*selector, "rotation")), out.rotation);
  } else if (type == "FragmentSelector" || type == "oa:FragmentSelector") {
    ReadXywh(StringOf(Member(*selector, "value")), out);
  }
}

// An image's address without a fragment that selects part of it; the part goes to `out`.
Text TakeFragment(const Text& id, Selection& out) {
  const std::size_t hash = id.find('#');
  // Cuts the address at '#' even when the fragment is not a readable box. For example,
  // "a.jpg#xywh=0,0,100,50" gives "a.jpg" plus that box.
  if (hash == Text::npos) return id;
  ReadXywh(std::string_view(id).substr(hash + 1), out);
  return id.substr(0, hash);
}

// The image of a painting body: an Image itself, the first Image of a Choice (3.0 "items",
// 2.x "default" then "item"), or the part of an image a SpecificResource selects (3.0
// "source", 2.x "full").
std::optional<Painted> ImageOfBody(const Json& body, Text& found, int depth = 0,
                                   bool source = false) {
  // The depth cap stops wrappers that nest without end.
  if (depth > 8) return std::nullopt;
  // A bare string is taken as an image only in a SpecificResource's source position.
  if (body.is_string() && source) {
    // A source given by its address alone: an image's, as far as can be told.
    Painted painted;
    painted.imageId = TakeFragment(body.get_ref<const Text&>(), painted.selection);
    painted.image = &body;
    return painted;
  }
  if (!body.is_object()) return std::nullopt;
  const Text type = EitherString(body, "type", "@type");
  if (type == "Image" || type == "dctypes:Image" ||
      (type.empty() && StringOf(Member(body, "format")).rfind("image/", 0) == 0)) {
    Painted painted;
    painted.image = &body;
    painted.imageId = TakeFragment(EitherString(body, "id", "@id"), painted.selection);
    return painted;
  }
  if (type == "Choice" || type == "oa:Choice") {
    // A 2.x "default" is tried before any listed items.
    if (const Json* fallback = Member(body, "default")) {
      if (auto image = ImageOfBody(*fallback, found, depth + 1)) return image;
    }
    for (const char* name : {"items", "item"}) {
      const Json* items = Member(body, name);
      if (!items) continue;
      if (!items->is_array()) {
        if (auto image = ImageOfBody(*items, found, depth + 1)) return image;
        continue;
      }
      for (const Json& item : *items) {
        if (auto image = ImageOfBody(item, found, depth + 1)) return image;
      }
    }
    // Each reason is set only when `found` is empty, so the first failure met is the one reported.
    if (found.empty()) found = "a Choice without an image";
    return std::nullopt;
  }
  if (type == "SpecificResource" || type == "oa:SpecificResource") {
    const Json* source = Member(body, "source");
    if (!source) source = Member(body, "full");
    if (!source) {
      if (found.empty()) found = "a SpecificResource without a source";
      return std::nullopt;
    }
    auto image = ImageOfBody(*source, found, depth + 1, true);
    // Selectors are applied after the source's own fragment, so they override it.
    if (image) ReadSelectors(Member(body, "selector"), image->selection);
    return image;
  }
  if (found.empty()) found = type.empty() ? Text("a body without a type") : "type " + Quote(type);
  return std::nullopt;
}

std::optional<Painted> ImageOfBodies(const Json* bodies, Text& found) {
  if (!bodies) {
    if (found.empty()) found = "no body";
    return std::nullopt;
  }
  // A single body object is treated like a one-element list.
  if (!bodies->is_array()) return ImageOfBody(*bodies, found);
  for (const Json& body : *bodies) {
    if (auto image = ImageOfBody(body, found)) return image;
  }
  if (found.empty()) found = "no body";
  return std::nullopt;
}

bool Paints(const Json& annotation, const char* motivation) {
  const Json* given = Member(annotation, "motivation");
  // An annotation with no motivation counts as painting.
  return !given || HasString(given, motivation);
}

}  // namespace

CanvasPainting CanvasImage(const Json& canvas, int version) {
  CanvasPainting out;
  // Sets `painted` for every painting annotation met, even one without an image. It returns true
  // at the first image, which ends the search.
  const auto consider = [&](const Json& annotation, const char* motivation, const char* body) {
    if (!annotation.is_object() || !Paints(annotation, motivation)) return false;
    out.painted = true;
    out.image = ImageOfBodies(Member(annotation, body), out.found);
    return out.image.has_value();
  };
  if (version == 3) {
    const Json* pages = Member(canvas, "items");
    if (!pages || !pages->is_array()) return out;
    for (const Json& page : *pages) {
      const Json* annotations = Member(page, "items");
      if (!annotations || !annotations->is_array()) continue;
      for (const Json& annotation : *annotations) {
        if (consider(annotation, "painting", "body")) return out;
      }
    }
    return out;
  }
  const Json* annotations = Member(canvas, "images");
  if (!annotations || !annotations->is_array()) return out;
  for (const Json& annotation : *annotations) {
    if (consider(annotation, "sc:painting", "resource")) return out;
  }
  return out;
}

void PaintedArea(const Json& canvas, int version, std::int64_t& width, std::int64_t& height) {
  // The target may be an address string or an object with an id. Only a pixel "#xywh" box is used;
  // a percent box leaves width and height unchanged.
  const auto areaOf = [&](const Json& annotation, const char* targetName) {
    Text target = StringOf(Member(annotation, targetName));
    if (target.empty()) {
      if (const Json* object = Member(annotation, targetName))
        target = EitherString(*object, "id", "@id");
    }
    Selection area;
    const std::size_t hash = target.find('#');
    if (hash != Text::npos && ReadXywh(std::string_view(target).substr(hash + 1), area) &&
        !area.percent) {
      width = area.width;
      height = area.height;
    }
  };
  if (version == 3) {
    const Json* pages = Member(canvas, "items");
    // Only the first annotation of the first annotation page is read.
    if (!pages || !pages->is_array() || pages->empty()) return;
    const Json* annotations = Member(pages->front(), "items");
    if (annotations && annotations->is_array() && !annotations->empty()) {
      areaOf(annotations->front(), "target");
    }
    return;
  }
  const Json* annotations = Member(canvas, "images");
  if (annotations && annotations->is_array() && !annotations->empty()) {
    areaOf(annotations->front(), "on");
  }
}

std::pair<std::int64_t, std::int64_t> PartSize(const Selection& selection, std::int64_t width,
                                               std::int64_t height) {
  // "full" gives the image size, and "square" gives its shorter side twice.
  if (selection.region == "full") return {width, height};
  if (selection.region == "square") {
    const std::int64_t side = std::min(width, height);
    return {side, side};
  }
  // A percent box, or no pixel box at all (width 0), gives {0, 0}.
  if (selection.percent || !selection.width) return {0, 0};
  std::int64_t w = selection.width, h = selection.height;
  // A part that reaches past the image is cut at its edge, as the server cuts it.
  if (width && height) {
    if (selection.x >= width || selection.y >= height) return {0, 0};
    w = std::min(w, width - selection.x);
    h = std::min(h, height - selection.y);
  }
  return {w, h};
}

}  // namespace bf::iiif
