// Pages joined from their tiles: copied coefficient for coefficient where the tiles allow it,
// compressed again (and said so) where they do not, refused where they cannot make a page.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image/TileJoin.h"
#include "tests/image/TestJpegs.h"
#include "tests/support/TempDir.h"

namespace bf::image {
namespace {

namespace fs = std::filesystem;

// A page cut into tiles on a grid (those at the right and bottom edges shorter), each encoded
// alone as an image server does.
struct TileSet {
  TiledPage page;
  std::vector<PlacedTile> placed;
};

TileSet CutIntoTiles(const fs::path& folder, const Pixels& picture, int tileWidth, int tileHeight,
                     const EncodeOptions& options,
                     const std::function<EncodeOptions(int, int)>& optionsAt = {}) {
  TileSet set;
  set.page.width = picture.width;
  set.page.height = picture.height;
  for (int y = 0; y < picture.height; y += tileHeight) {
    for (int x = 0; x < picture.width; x += tileWidth) {
      const int w = std::min(tileWidth, picture.width - x);
      const int h = std::min(tileHeight, picture.height - y);
      const fs::path file = folder / (std::to_string(x) + "-" + std::to_string(y) + ".jpg");
      WriteBytes(file,
                 EncodeJpeg(Crop(picture, x, y, w, h), optionsAt ? optionsAt(x, y) : options));
      set.page.tiles.push_back({file.string(), x, y, w, h});
      set.placed.push_back({file, x, y});
    }
  }
  return set;
}

double MeanDifference(const Pixels& a, const Pixels& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.samples.size(); ++i) sum += std::abs(a.samples[i] - b.samples[i]);
  return sum / static_cast<double>(a.samples.size());
}

// Every block of every tile is in the page at its place, and the page decodes to the mosaic
// of its tiles decoded one by one.
TEST(TileJoin, TilesOnTheGridWithOneSetOfTablesJoinWithoutLoss) {
  struct Case {
    const char* what;
    int width, height, tileWidth, tileHeight, components;
    EncodeOptions options;
    bool copied;  // the coded data copied as it is (baseline tiles sharing their tables)
  } cases[] = {
      {"4:2:0, edge tiles shorter", 300, 200, 64, 48, 3, {}, true},
      {"4:4:4, 8-pixel tiles", 70, 41, 8, 8, 3, {80, 1, 1}, true},
      {"4:2:2, one column", 50, 130, 64, 32, 3, {90, 2, 1}, true},
      {"grey", 133, 77, 32, 40, 1, {75, 1, 1}, true},
      {"a single tile", 45, 37, 512, 512, 3, {}, true},
      {"progressive tiles", 200, 100, 64, 64, 3, {75, 2, 2, true}, false},
      {"arithmetic coding", 96, 96, 48, 32, 3, {75, 2, 2, false, true}, false},
      {"Huffman tables of each tile's own",
       200,
       100,
       64,
       64,
       3,
       {75, 2, 2, false, false, true},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Pixels picture = TestPicture(c.width, c.height, c.components);
    const TileSet set = CutIntoTiles(dir.Path(), picture, c.tileWidth, c.tileHeight, c.options);
    const fs::path out = dir / "page.jpg";
    // Copied where it can be, through the coefficients, and with tables made for the page.
    for (const int way : {0, 1, 2}) {
      SCOPED_TRACE(way);
      JoinOptions options;
      options.copyEntropyCoded = way == 0;
      options.optimizeCoding = way == 2;
      const JoinResult result = JoinTiles(set.page, out.string(), nullptr, options);
      ASSERT_EQ(result.outcome, JoinOutcome::kLossless) << result.detail;
      EXPECT_EQ(result.copied, way == 0 && c.copied);
      const Bytes page = ReadBytes(out);
      const std::optional<Coefficients> joined = ReadCoefficients(page);
      ASSERT_TRUE(joined);
      // Each tile's blocks, found at their place in the page.
      for (const Tile& tile : set.page.tiles) {
        const std::optional<Coefficients> own = ReadCoefficients(ReadBytes(tile.path));
        ASSERT_TRUE(own);
        ASSERT_EQ(own->values.size(), joined->values.size());
        for (std::size_t k = 0; k < own->values.size(); ++k) {
          const int across = own->blocksAcross[k], down = own->blocksDown[k];
          const int left = tile.x / joined->pixelsAcross[k];
          const int top = tile.y / joined->pixelsDown[k];
          for (int row = 0; row < down; ++row) {
            for (int b = 0; b < across; ++b) {
              const auto* mine = &own->values[k][(row * across + b) * 64];
              const auto* theirs =
                  &joined->values[k][((top + row) * joined->blocksAcross[k] + left + b) * 64];
              ASSERT_TRUE(std::equal(mine, mine + 64, theirs))
                  << "component " << k << " tile " << tile.x << "," << tile.y << " block " << b
                  << "," << row;
            }
          }
        }
      }
      const std::optional<Pixels> decoded = DecodeJpeg(page, false);
      ASSERT_TRUE(decoded);
      EXPECT_EQ(*decoded, *Mosaic(c.width, c.height, set.placed, false));
    }
  }
}

// What keeps the coefficients out: the page is decoded and compressed again at quality 95,
// close to the mosaic (its noise, subsampled once more, moves a few levels; a tile out of place
// would move dozens), and the result says why.
TEST(TileJoin, TilesThatCannotBeCopiedMakeAPageCompressedAgain) {
  struct Case {
    const char* what;
    int tileWidth;
    std::function<EncodeOptions(int, int)> optionsAt;
    const char* why;
  } cases[] = {
      {"two quantization tables", 64, [](int x, int) { return EncodeOptions{x == 64 ? 90 : 75}; },
       "quantization"},
      {"tiles off the 16-pixel grid of 4:2:0", 40, {}, "grid"},
      {"one tile sampled 4:4:4", 64,
       [](int x, int y) {
         return x == 0 && y == 0 ? EncodeOptions{75, 1, 1} : EncodeOptions{};
       },
       "sampled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Pixels picture = TestPicture(200, 150);
    const TileSet set = CutIntoTiles(dir.Path(), picture, c.tileWidth, 64, {}, c.optionsAt);
    const JoinResult result = JoinTiles(set.page, (dir / "page.jpg").string());
    ASSERT_EQ(result.outcome, JoinOutcome::kReencoded) << result.detail;
    EXPECT_NE(result.detail.find(c.why), Text::npos) << result.detail;
    const std::optional<Pixels> decoded = DecodeJpeg(ReadBytes(dir / "page.jpg"));
    ASSERT_TRUE(decoded);
    const std::optional<Pixels> mosaic = Mosaic(200, 150, set.placed, true);
    ASSERT_EQ(decoded->width, 200);
    ASSERT_EQ(decoded->height, 150);
    EXPECT_LT(MeanDifference(*decoded, *mosaic), 8.0);
  }
}

// A server that answers a tile a pixel short: the page is compressed again and the tile's last
// column stands in for the missing one; far off the grid, no page is made.
TEST(TileJoin, ATileThatMissesItsPlaceIsStretchedALittleOrRefused) {
  for (const int missing : {1, 5}) {
    SCOPED_TRACE(missing);
    TempDir dir;
    const Pixels picture = TestPicture(128, 64);
    TileSet set = CutIntoTiles(dir.Path(), picture, 64, 64, {});
    WriteBytes(set.placed[1].file, EncodeJpeg(Crop(picture, 64, 0, 64 - missing, 64)));
    const JoinResult result = JoinTiles(set.page, (dir / "page.jpg").string());
    if (missing == 1) {
      ASSERT_EQ(result.outcome, JoinOutcome::kReencoded) << result.detail;
      EXPECT_NE(result.detail.find("64,0 is 63x64"), Text::npos) << result.detail;
      const std::optional<Pixels> page = DecodeJpeg(ReadBytes(dir / "page.jpg"));
      ASSERT_TRUE(page);
      EXPECT_EQ(page->width, 128);
    } else {
      EXPECT_EQ(result.outcome, JoinOutcome::kFailed);
      EXPECT_TRUE(result.badTile.empty());
    }
  }
}

// A tile that is no whole JPEG is named, so it can be fetched again; tiles that do not cover
// the page, a page larger than a JPEG holds and a stop make no page.
TEST(TileJoin, NoPageFromBrokenTilesAWrongGridOrAStop) {
  TempDir dir;
  const Pixels picture = TestPicture(128, 128);
  const TileSet set = CutIntoTiles(dir.Path(), picture, 64, 64, {});
  const Bytes whole = ReadBytes(set.placed[3].file);
  const fs::path out = dir / "page.jpg";
  struct Case {
    const char* what;
    Bytes lastTile;
  } broken[] = {
      {"an error page", TextToBytes("<html>503</html>")},
      {"cut short", Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2))},
      {"empty", {}},
  };
  for (const Case& c : broken) {
    SCOPED_TRACE(c.what);
    WriteBytes(set.placed[3].file, c.lastTile);
    for (const bool reencode : {false, true}) {
      JoinOptions options;
      options.reencode = reencode;
      const JoinResult result = JoinTiles(set.page, out.string(), nullptr, options);
      EXPECT_EQ(result.outcome, JoinOutcome::kFailed);
      EXPECT_EQ(result.badTile, set.page.tiles[3].path) << result.detail;
    }
  }
  WriteBytes(set.placed[3].file, whole);

  TiledPage gap = set.page;
  gap.tiles.erase(gap.tiles.begin() + 1);
  TiledPage huge = set.page;
  huge.width = kMaxJpegSide + 1;
  for (const TiledPage& page : {gap, huge}) {
    const JoinResult result = JoinTiles(page, out.string());
    EXPECT_EQ(result.outcome, JoinOutcome::kFailed);
    EXPECT_TRUE(result.badTile.empty());
  }
  CancelToken stop;
  stop.Cancel();
  EXPECT_EQ(JoinTiles(set.page, out.string(), &stop).outcome, JoinOutcome::kCancelled);
  EXPECT_EQ(JoinTiles(set.page, out.string()).outcome, JoinOutcome::kLossless);
}

}  // namespace
}  // namespace bf::image
