// libFuzzer target for what an image service's description makes of a page, and for --pages.
// Beyond "no crash": a choice asks the service itself; tiles cover the image once, each inside
// it, no more of them than allowed and no page past what a JPEG holds; a whole image is asked
// no larger than the image; a range chooses pages of the book only, and some unless it says
// why not.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "book/IiifImageChoice.h"
#include "book/PageRange.h"

using namespace bf;

namespace {

void Require(bool holds) {
  if (!holds) std::abort();
}

const Text kService = "https://127.0.0.1/iiif/p1";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the size asked for: the largest, or at most a few hundred pixels.
  const std::int64_t longest = data[0] < 128 ? 0 : (data[0] - 127) * 37;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const IiifImageChoice choice = ChooseIiifImage(text, kService, longest);
  if (choice.problem == ImageInfoProblem::kNone) {
    const IiifImageRequest& r = choice.request;
    Require(r.url.rfind(kService + "/", 0) == 0);
    Require(r.imageWidth > 0 && r.imageHeight > 0 && r.width > 0 && r.height > 0);
    Require(r.width <= r.imageWidth && r.height <= r.imageHeight);
    if (r.tiled) {
      Require(r.width == r.imageWidth && r.height == r.imageHeight);
      Require(r.width <= kIiifMaxJoinedSide && r.height <= kIiifMaxJoinedSide);
      Require(!r.tiles.empty() && static_cast<std::int64_t>(r.tiles.size()) <= kIiifMostTiles);
      std::int64_t area = 0;
      for (const IiifTile& tile : r.tiles) {
        Require(tile.width > 0 && tile.height > 0 && tile.x + tile.width <= r.width &&
                tile.y + tile.height <= r.height);
        Require(tile.url.rfind(kService + "/", 0) == 0);
        area += tile.width * tile.height;
      }
      Require(area == r.width * r.height);
    } else {
      Require(r.tiles.empty());
    }
  }

  if (const std::optional<PageRange> range = ParsePageRange(text)) {
    const std::size_t count = data[0] % 40;
    std::vector<Text> labels;
    for (std::size_t i = 0; i < count; ++i)
      labels.push_back(i % 3 ? "p" + std::to_string(i) : "ii");
    const ChosenPages chosen = ChoosePages(*range, count, labels);
    Require(chosen.chosen.size() == count);
    bool any = false;
    for (const bool page : chosen.chosen) any = any || page;
    Require(any == (chosen.problem == PageRangeProblem::kNone));
  }
  return 0;
}
