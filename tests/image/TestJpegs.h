#pragma once
// JPEGs made and read back with libjpeg at test time: pictures with detail in every block (so
// a tile out of place shows), their tiles encoded as a server would, and what a decoder makes
// of a file, pixels or DCT coefficients.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/Text.h"

namespace bf {

struct Pixels {
  int width = 0, height = 0, components = 3;
  std::vector<std::uint8_t> samples;  // row by row, components interleaved
  bool operator==(const Pixels&) const = default;
};

// A picture of `components` (1 or 3) with gradients and noise, the same for the same seed.
Pixels TestPicture(int width, int height, int components = 3, unsigned seed = 1);
// The part of `pixels` at x, y of the given size.
Pixels Crop(const Pixels& pixels, int x, int y, int width, int height);

struct EncodeOptions {
  int quality = 75;
  int hSampling = 2, vSampling = 2;  // of the first component: 2, 2 is 4:2:0; 1, 1 is 4:4:4
  bool progressive = false;
  bool arithmetic = false;
  bool optimize = false;  // Huffman tables of the image's own
};
Bytes EncodeJpeg(const Pixels& pixels, const EncodeOptions& options = {});

// Decoded as a whole; fancy: the smoothing of subsampled colour, which reaches across the
// edges of coding units (and so of tiles) and is left out where tiles are compared with their
// page.
std::optional<Pixels> DecodeJpeg(const Bytes& jpeg, bool fancy = true);

// Each component's DCT coefficients, block by block, row by row.
struct Coefficients {
  std::vector<int> blocksAcross, blocksDown;      // per component
  std::vector<int> pixelsAcross, pixelsDown;      // the pixels a block spans, per component
  std::vector<std::vector<std::int16_t>> values;  // per component, 64 per block
};
std::optional<Coefficients> ReadCoefficients(const Bytes& jpeg);

// The picture a page's tiles make: each tile decoded alone and put at its place.
struct PlacedTile {
  std::filesystem::path file;
  int x = 0, y = 0;
};
std::optional<Pixels> Mosaic(int width, int height, const std::vector<PlacedTile>& tiles,
                             bool fancy);

Bytes ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace bf
