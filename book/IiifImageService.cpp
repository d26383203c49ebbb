/*
 * Turns one service entry of a manifest into an ImageService, and fits a size to that service's
 * limits. ReadImageService first settles the API generation from the type, the @context or the
 * profile, and gives nothing when none fits. It then resolves and checks the service address, and
 * gathers the size limits, feature flags, declared size, listed sizes and tile sizes, capping each
 * list at kMostListedSizes. FirstImageService tries the entries of an image's "service" in order
 * and keeps the first that reads. FitWithin shrinks a size to the limits: width first, then
 * height, then area.
 */
#include "book/IiifImageService.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "http/Url.h"

namespace bf::iiif {

namespace {

constexpr std::size_t kMostListedSizes = 64;

// Takes the first profile string whose last "level" is followed by a digit from 0 to 2 and returns
// that digit, so ".../level1.json" gives 1 and a "level3" string is passed over. It returns -1
// when no profile matches.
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

}  // namespace

std::optional<ImageService> ReadImageService(const Json& service, int manifestVersion,
                                             const Text& manifestUrl) {
  if (!service.is_object()) return std::nullopt;
  const Text type = EitherString(service, "type", "@type");
  const std::vector<Text> contexts = StringsOf(Member(service, "@context"));
  const Json* profile = Member(service, "profile");
  std::vector<Text> profiles = StringsOf(profile);
  // Object entries of "profile" may carry size limits and a "supports" list, which are read from
  // them below.
  std::vector<const Json*> profileObjects;
  if (profile && profile->is_object()) profileObjects.push_back(profile);
  if (profile && profile->is_array()) {
    for (const Json& item : *profile) {
      if (item.is_object()) profileObjects.push_back(&item);
    }
  }

  ImageService out;
  // The level is read before the API test because the bare-level branch needs it.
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
    // With no generation recognised, the entry is not an Image API service, and FirstImageService
    // goes on to the next entry.
    return std::nullopt;
  }

  out.id = EitherString(service, "id", "@id");
  // Trailing slashes are stripped so that requests built on the address do not double them. An
  // address ParseUrl rejects drops the whole service.
  Text url = ResolveId(manifestUrl, out.id);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (!ParseUrl(url)) return std::nullopt;
  out.url = std::move(url);

  // The service's own members are read first and then each profile object. The first nonzero value
  // of each limit wins, so a limit on the service overrides one in a profile, and a limit found
  // nowhere stays 0, meaning none.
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
    if (HasString(Member(*object, "supports"), "sizeByWh")) out.sizeByWh = true;
  }
  // 3.0 writes every size as "w,h"; 2.x level 2 includes it.
  if (out.api == 3 || out.level == 2 || HasString(Member(service, "extraFeatures"), "sizeByWh")) {
    out.sizeByWh = true;
  }
  out.preferredFormats = StringsOf(Member(service, "preferredFormats"));
  out.width = Dimension(Member(service, "width"));
  out.height = Dimension(Member(service, "height"));
  // A declared size counts only when both sides are valid; a lone side is dropped so that 0 x 0
  // means unknown.
  if (!out.width || !out.height) out.width = out.height = 0;
  const Json* sizes = Member(service, "sizes");
  if (sizes && sizes->is_array()) {
    for (const Json& size : *sizes) {
      const std::int64_t w = Dimension(Member(size, "width"));
      const std::int64_t h = Dimension(Member(size, "height"));
      if (!w || !h) continue;
      // A list longer than any service gives is read no further.
      if (out.sizes.size() < kMostListedSizes) out.sizes.emplace_back(w, h);
      // The largest size is found by area over every listed size, including those past the cap,
      // and a tie keeps the earlier size. Dimension bounds each side at 2^30, so the product fits
      // in int64.
      if (w * h > out.largestWidth * out.largestHeight) {
        out.largestWidth = w;
        out.largestHeight = h;
      }
    }
  }
  const Json* tiles = Member(service, "tiles");
  if (tiles && tiles->is_array()) {
    for (const Json& tile : *tiles) {
      ServiceTiles read;
      read.width = Dimension(Member(tile, "width"));
      read.height = Dimension(Member(tile, "height"));
      // A tile entry without a height is square.
      if (!read.height) read.height = read.width;
      const Json* factors = Member(tile, "scaleFactors");
      if (factors && factors->is_array()) {
        for (const Json& factor : *factors) {
          // The comparison is numeric, so a factor written 1.0 also counts.
          if (factor.is_number() && factor == 1) read.fullScale = true;
        }
      }
      // Tile entries without a width are dropped.
      if (read.width && out.tiles.size() < kMostListedSizes) out.tiles.push_back(read);
    }
  }
  return out;
}

std::optional<ImageService> FirstImageService(const Json& image, int manifestVersion,
                                              const Text& manifestUrl) {
  const Json* service = Member(image, "service");
  if (!service) return std::nullopt;
  // A single object is read directly; an array is scanned in order.
  if (!service->is_array()) return ReadImageService(*service, manifestVersion, manifestUrl);
  for (const Json& item : *service) {
    if (auto found = ReadImageService(item, manifestVersion, manifestUrl)) return found;
  }
  return std::nullopt;
}

// Width and height must be positive, because both divisions rely on it. Each step scales from the
// original size, so the aspect ratio stays the source's. Example: 4000x3000 with maxWidth 1000
// gives 1000x750. With maxArea 500000 instead, 12000000 is over, the scale is
// sqrt(500000/12000000) ≈ 0.2041, and the result is 816x612 = 499392, which is within the area.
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

}  // namespace bf::iiif
