#include "book/IiifImageChoice.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <istream>
#include <optional>
#include <string>
#include <utility>

#include "base/Utf8.h"
#include "book/IiifImageService.h"
#include "book/IiifJson.h"
#include "book/JsonInput.h"
#include "book/JsonWalker.h"
#include "http/Url.h"

namespace bf {

namespace {

using namespace iiif;

constexpr int kInfoNesting = 32;

// The whole description, kept as far as the members a service is read by.
class InfoWalk : public JsonWalker {
 public:
  InfoWalk() : JsonWalker(kInfoNesting) {}
  Json root;
  bool object = false;

 protected:
  Visit OnValue(const Path& path, Kind kind) override {
    if (path.empty()) object = kind == Kind::kObject;
    return Visit::kKeep;
  }
  void OnKept(const Path&, Json&& value) override { root = std::move(value); }
  bool Keeps(std::string_view key) const override {
    static constexpr std::string_view kKeys[] = {
        "@context", "id",           "@id",           "type",      "@type",   "profile",
        "width",    "height",       "maxWidth",      "maxHeight", "maxArea", "sizes",
        "tiles",    "scaleFactors", "extraFeatures", "supports",  "formats", "preferredFormats",
        "qualities"};
    return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
  }
};

// A path with its escapes decoded, without a trailing "/": two ids of one image may escape
// its identifier differently.
Text PlainPath(const Text& url) {
  const std::optional<Url> parsed = ParseUrl(url);
  Text path = parsed ? parsed->path : url;
  Text out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() &&
        std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
      out += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += path[i];
    }
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// A service moved behind a proxy names another host or scheme, never another image.
bool SameImage(const Text& id, const Text& serviceUrl) {
  return id.empty() || PlainPath(id) == PlainPath(serviceUrl);
}

Text Pair(std::int64_t w, std::int64_t h) { return std::to_string(w) + "," + std::to_string(h); }

// The size part of a request for an image w x h: a listed size as "w,h" (every service takes
// its own list so), any other as "w,h" where the service takes that, else "w,".
Text SizeToken(const ImageService& service, std::int64_t w, std::int64_t h, bool listed) {
  return listed || service.sizeByWh ? Pair(w, h) : std::to_string(w) + ",";
}

Text Request(const Text& serviceUrl, const Text& region, const Text& size) {
  return serviceUrl + "/" + region + "/" + size + "/0/default.jpg";
}

// The size with `longest` pixels on the longer side, the aspect ratio kept.
std::pair<std::int64_t, std::int64_t> Scaled(std::int64_t w, std::int64_t h, std::int64_t longest) {
  if (w >= h) {
    return {longest, std::max<std::int64_t>(1, std::llround(static_cast<double>(h) * longest / w))};
  }
  return {std::max<std::int64_t>(1, std::llround(static_cast<double>(w) * longest / h)), longest};
}

std::int64_t Longer(std::int64_t w, std::int64_t h) { return std::max(w, h); }

// One size the service gives, and how it is asked for.
struct Offer {
  std::int64_t w = 0, h = 0;
  enum class Way { kFull, kTiles, kListed, kScaled } way = Way::kScaled;
};

IiifImageChoice Refused(ImageInfoProblem problem, Text detail) {
  IiifImageChoice choice;
  choice.problem = problem;
  choice.detail = std::move(detail);
  return choice;
}

}  // namespace

Text IiifInfoUrl(const Text& serviceUrl) { return serviceUrl + "/info.json"; }

IiifImageChoice ChooseIiifImage(std::string_view info, const Text& serviceUrl,
                                std::int64_t longestSide) {
  if (info.size() > kIiifMaxImageInfoBytes) {
    return Refused(ImageInfoProblem::kTooLarge, std::to_string(info.size()) + " bytes");
  }
  InfoWalk walk;
  {
    ViewBuffer view(info);
    JsonRepairBuffer repaired(view, kIiifMaxImageInfoBytes);
    std::istream in(&repaired);
    bool whole = false;
    try {
      whole = Json::sax_parse(in, &walk);
    } catch (const Json::exception&) {
      whole = false;
    }
    if (!whole) {
      return Refused(ImageInfoProblem::kNotJson,
                     walk.TooDeep() ? Text("nested too deeply") : EscapeControls(walk.Error()));
    }
  }
  if (!walk.object) return Refused(ImageInfoProblem::kNotImageInfo, "no JSON object");
  const std::optional<ImageService> read = ReadImageService(walk.root, 3, serviceUrl);
  if (!read) return Refused(ImageInfoProblem::kNotImageInfo, "no Image API 2 or 3 description");
  const ImageService& s = *read;
  if (!SameImage(s.id, serviceUrl)) return Refused(ImageInfoProblem::kOtherImage, Quote(s.id));
  if (!s.width || !s.height) return Refused(ImageInfoProblem::kNoSize, "no width and height");

  const std::int64_t W = s.width, H = s.height;
  IiifImageChoice choice;
  IiifImageRequest& request = choice.request;
  request.imageWidth = W;
  request.imageHeight = H;

  // What the service gives. Level 0 serves what it lists (the full size among it only where
  // it lists nothing at all); other levels any size within their limits.
  const bool levelZero = s.level == 0;
  std::vector<Offer> offers;
  bool fullListed = false;
  for (const auto& [w, h] : s.sizes) {
    if (w > W || h > H) continue;
    offers.push_back({w, h, Offer::Way::kListed});
    fullListed = fullListed || (w == W && h == H);
  }
  const bool fullDirect =
      levelZero ? fullListed || (s.sizes.empty() && s.tiles.empty()) : s.Allows(W, H);
  if (fullDirect) offers.push_back({W, H, Offer::Way::kFull});
  // The largest tiles at the image's own size, when there are not too many of them and the
  // service would serve them (it promises its tiles keep within its limits; some do not).
  std::optional<ServiceTiles> tiles;
  for (const ServiceTiles& t : s.tiles) {
    const std::int64_t count = ((W + t.width - 1) / t.width) * ((H + t.height - 1) / t.height);
    if (!t.fullScale || count > kIiifMostTiles ||
        !s.Allows(std::min(t.width, W), std::min(t.height, H))) {
      continue;
    }
    if (!tiles || t.width * t.height > tiles->width * tiles->height) tiles = t;
  }
  const bool joinable = tiles && W <= kIiifMaxJoinedSide && H <= kIiifMaxJoinedSide;
  if (joinable && !fullDirect) offers.push_back({W, H, Offer::Way::kTiles});
  std::optional<std::pair<std::int64_t, std::int64_t>> cap;
  if (!levelZero && !fullDirect) {
    cap = FitWithin(W, H, s);
    offers.push_back({cap->first, cap->second, Offer::Way::kScaled});
  }

  const std::int64_t full = Longer(W, H);
  const std::int64_t wanted = longestSide > 0 && longestSide < full ? longestSide : full;
  std::optional<Offer> chosen;
  // Exactly the size wanted, where the service makes any size.
  if (wanted < full && !levelZero) {
    const auto [w, h] = Scaled(W, H, wanted);
    if (s.Allows(w, h)) chosen = Offer{w, h, Offer::Way::kScaled};
  }
  // Else the smallest offer at or above it (the full size asked whole rather than joined
  // among equals), else the largest below it.
  const auto rank = [](const Offer& o) { return std::pair(Longer(o.w, o.h), o.w * o.h); };
  if (!chosen) {
    for (const Offer& offer : offers) {
      if (Longer(offer.w, offer.h) < wanted) continue;
      if (!chosen || rank(offer) < rank(*chosen) ||
          (rank(offer) == rank(*chosen) && offer.way == Offer::Way::kFull)) {
        chosen = offer;
      }
    }
  }
  if (!chosen) {
    for (const Offer& offer : offers) {
      if (!chosen || rank(offer) > rank(*chosen)) chosen = offer;
    }
  }
  if (!chosen) {
    // Nothing listed that fits: the size the server names its own.
    chosen = Offer{W, H, Offer::Way::kFull};
  }

  request.width = chosen->w;
  request.height = chosen->h;
  request.capped = Longer(chosen->w, chosen->h) < wanted;
  request.tooLargeToJoin = tiles && !joinable && !fullDirect && request.capped;
  const Text maxSize = s.api == 3 || s.supportsMax ? "max" : "full";
  switch (chosen->way) {
    case Offer::Way::kFull:
      // Asked as the server names its full size; a level-0 service by the size it lists.
      request.url = Request(serviceUrl, "full", fullListed && levelZero ? Pair(W, H) : maxSize);
      break;
    case Offer::Way::kListed:
      request.url = Request(serviceUrl, "full", Pair(chosen->w, chosen->h));
      break;
    case Offer::Way::kScaled:
      request.url = Request(serviceUrl, "full", SizeToken(s, chosen->w, chosen->h, false));
      break;
    case Offer::Way::kTiles: {
      request.tiled = true;
      request.url = Request(serviceUrl, "full", Pair(W, H));
      request.tileWidth = tiles->width;
      request.tileHeight = tiles->height;
      for (std::int64_t y = 0; y < H; y += tiles->height) {
        for (std::int64_t x = 0; x < W; x += tiles->width) {
          IiifTile tile{x, y, std::min(tiles->width, W - x), std::min(tiles->height, H - y), {}};
          tile.url = Request(
              serviceUrl,
              std::to_string(x) + "," + std::to_string(y) + "," + Pair(tile.width, tile.height),
              SizeToken(s, tile.width, tile.height, false));
          request.tiles.push_back(std::move(tile));
        }
      }
      break;
    }
  }
  return choice;
}

}  // namespace bf
