#pragma once
// An Image API service (2 or 3; 1.x is not used) an image can be fetched through, as a
// manifest declares it, and the size to ask it for. Inside book/ only.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/Text.h"
#include "book/IiifJson.h"

namespace bf::iiif {

// A tile size the service serves: regions of width x height at each listed scale factor.
struct ServiceTiles {
  std::int64_t width = 0, height = 0;
  bool fullScale = false;  // scale factor 1 is among them: tiles of the image at its own size
};

struct ImageService {
  Text url;  // without a trailing "/"
  Text id;   // as the description writes it
  int api = 0;
  int level = -1;
  bool supportsMax = false;
  // "w,h" asked for any size, not only the listed ones (3.0 always; 2.x where it says so).
  bool sizeByWh = false;
  std::int64_t maxWidth = 0, maxHeight = 0, maxArea = 0;
  std::int64_t width = 0, height = 0;
  std::int64_t largestWidth = 0, largestHeight = 0;  // the largest of "sizes"
  std::vector<std::pair<std::int64_t, std::int64_t>> sizes;
  std::vector<ServiceTiles> tiles;
  // The formats it would rather give, best first. Pages stay JPEG (a PDF carries them as they
  // are); kept so a later reader of services can weigh them.
  std::vector<Text> preferredFormats;

  bool Limited() const { return maxWidth || maxHeight || maxArea; }
  // Whether width x height is within the service's limits.
  bool Allows(std::int64_t w, std::int64_t h) const {
    return (!maxWidth || w <= maxWidth) && (!maxHeight || h <= maxHeight) &&
           (!maxArea || w * h <= maxArea);
  }
};

std::optional<ImageService> ReadImageService(const Json& service, int manifestVersion,
                                             const Text& manifestUrl);
// The first service of an image that is an Image API service.
std::optional<ImageService> FirstImageService(const Json& image, int manifestVersion,
                                              const Text& manifestUrl);

// The largest size within the service's limits, the aspect ratio kept (to whole pixels, at
// least 1). Width and height limits in whole numbers, so a limit reached is met exactly.
std::pair<std::int64_t, std::int64_t> FitWithin(std::int64_t width, std::int64_t height,
                                                const ImageService& service);

}  // namespace bf::iiif
