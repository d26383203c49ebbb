#pragma once
// An Image API service (2 or 3; 1.x is not used) an image can be fetched through, as a
// manifest declares it, and the size to ask it for. Inside book/ only.

#include <cstdint>
#include <optional>
#include <utility>

#include "base/Text.h"
#include "book/IiifJson.h"

namespace bf::iiif {

struct ImageService {
  Text url;  // without a trailing "/"
  int api = 0;
  int level = -1;
  bool supportsMax = false;
  std::int64_t maxWidth = 0, maxHeight = 0, maxArea = 0;
  std::int64_t width = 0, height = 0;
  std::int64_t largestWidth = 0, largestHeight = 0;  // the largest of "sizes"

  bool Limited() const { return maxWidth || maxHeight || maxArea; }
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
