#pragma once
// What a page's image is asked for once its Image API service has described itself (its
// info.json, 2 or 3): the whole image at its full size where the service allows that; else,
// where it lists tiles at scale factor 1, those tiles, to be joined into the full-size page;
// else the largest size it allows. When a size is chosen (at most N pixels on the longer
// side), the smallest size it allows at or above N, or the largest below. Reads bytes only.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/Text.h"

namespace bf {

// A description larger than this is no service's.
inline constexpr std::size_t kIiifMaxImageInfoBytes = 1u << 20;
// More tiles than this to a page are not fetched: the largest size allowed comes instead.
inline constexpr std::int64_t kIiifMostTiles = 20000;
// The largest side a page joined from tiles may have: what a JPEG holds.
inline constexpr std::int64_t kIiifMaxJoinedSide = 65500;

enum class ImageInfoProblem {
  kNone,
  kNotJson,       // detail: where the reader stopped
  kNotImageInfo,  // JSON, but no Image API 2 or 3 description (detail: what it is)
  kNoSize,        // no width and height
  kOtherImage,    // another image's description (detail: its id)
  kTooLarge,      // larger than kIiifMaxImageInfoBytes
  kNotFetched,    // it did not arrive (detail: why, when known)
};

struct IiifTile {
  std::int64_t x = 0, y = 0, width = 0, height = 0;  // in the image
  Text url;
};

struct IiifImageRequest {
  bool tiled = false;  // the page is joined from `tiles`; else `url` is the image
  // The image, or (tiled) what names the joined page: the full-size request it stands for.
  Text url;
  std::int64_t width = 0, height = 0;            // the page's size; 0 when the server chooses
  std::int64_t imageWidth = 0, imageHeight = 0;  // the image's own
  // Smaller than the image (or, with a size chosen, than that size) because the server gives
  // no more.
  bool capped = false;
  // Tiles would make a page larger than a JPEG holds: a smaller size comes instead.
  bool tooLargeToJoin = false;
  std::int64_t tileWidth = 0, tileHeight = 0;
  std::vector<IiifTile> tiles;  // row by row from the top, each row from the left
};

struct IiifImageChoice {
  ImageInfoProblem problem = ImageInfoProblem::kNone;
  Text detail;               // short English
  IiifImageRequest request;  // when there is no problem
};

// serviceUrl: the service as the manifest names it (without a trailing "/"); requests are
// made on it. longestSide: 0 for the largest the service gives.
IiifImageChoice ChooseIiifImage(std::string_view info, const Text& serviceUrl,
                                std::int64_t longestSide);

// Where a service's description is asked for.
Text IiifInfoUrl(const Text& serviceUrl);

}  // namespace bf
