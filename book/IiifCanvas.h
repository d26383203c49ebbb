#pragma once
// What a IIIF canvas paints: the image of its painting annotation (an Image, the first of a
// Choice, or the part of one a SpecificResource or a "#xywh=" fragment selects), and the part of
// the canvas it covers. Read from a canvas's kept tree (IiifManifest reads the canvases).

#include <cstdint>
#include <optional>
#include <utility>

#include "base/Text.h"
#include "book/IiifJson.h"

namespace bf::iiif {

// The part of an image a page shows.
struct Selection {
  Text region = "full";
  Text rotation = "0";
  // The part in pixels, when it is given so.
  std::int64_t x = 0, y = 0, width = 0, height = 0;
  bool percent = false;

  bool Whole() const { return region == "full" && rotation == "0"; }
};

struct Painted {
  const Json* image = nullptr;  // the image resource
  Text imageId;                 // its address, a selecting fragment taken off
  Selection selection;
};

// What the canvas's painting annotations give.
struct CanvasPainting {
  bool painted = false;          // it has a painting annotation
  std::optional<Painted> image;  // the first image one of them paints
  Text found;                    // what a body that gives no image is
};

// What the canvas's painting annotations give; `version`: the Presentation API (2 or 3).
CanvasPainting CanvasImage(const Json& canvas, int version);

// The part of a canvas an annotation paints ("…#xywh=" on its target), when it says so; width
// and height are left as they are otherwise.
void PaintedArea(const Json& canvas, int version, std::int64_t& width, std::int64_t& height);

// The size of the selected part in pixels, when it can be told ({0, 0} when not).
std::pair<std::int64_t, std::int64_t> PartSize(const Selection& selection, std::int64_t width,
                                               std::int64_t height);

}  // namespace bf::iiif
