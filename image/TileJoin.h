#pragma once
// A page put together from its tiles, JPEG files that each hold one rectangle of it. When every
// tile has the same components, sampling and quantization tables and begins on the grid of
// JPEG's coding units, the tiles' DCT coefficients are copied into the page as they are: the
// page holds exactly the pixels the tiles hold, nothing is decoded or compressed again. Tiles
// that also share their Huffman tables (as image servers write them) have their coded data
// copied bit for bit (EntropyCopy); others are read into coefficients and coded once more
// with libjpeg's coefficient interface. Otherwise the tiles are decoded and the page
// compressed once, at quality 95 with the tiles' own subsampling. Either way one row of tiles
// is in memory at a time, never the whole page.

#include <cstdint>
#include <vector>

#include "base/CancelToken.h"
#include "base/Text.h"

namespace bf::image {

// The largest side a JPEG can have.
inline constexpr int kMaxJpegSide = 65500;
// What a page compressed again is compressed at.
inline constexpr int kReencodeQuality = 95;

struct Tile {
  Text path;
  int x = 0, y = 0;           // where it goes in the page
  int width = 0, height = 0;  // the part of the page it holds
};

struct TiledPage {
  int width = 0, height = 0;
  // Row by row from the top, each row from the left; together they cover the page exactly.
  std::vector<Tile> tiles;
};

enum class JoinOutcome {
  kLossless,   // the tiles' coefficients, copied
  kReencoded,  // decoded and compressed again; `detail` says why
  kFailed,     // no page written; `detail` says why
  kCancelled,  // stopped on request; no page written
};

struct JoinResult {
  JoinOutcome outcome = JoinOutcome::kFailed;
  Text detail;  // short English
  // A tile that is no whole JPEG (a broken or cut file): fetched again, the page may join.
  Text badTile;
  // kLossless: the tiles' coded data was copied bit for bit (else their coefficients).
  bool copied = false;
};

struct JoinOptions {
  // Decode and compress again even where the coefficients could be copied (for comparisons).
  bool reencode = false;
  // The tiles' coded data copied bit for bit where they allow it; false: always through the
  // coefficients (for comparisons).
  bool copyEntropyCoded = true;
  // Huffman tables made for the page rather than the tiles' own: coefficients and a second
  // pass over every tile (several times as long) for a page a few per cent smaller.
  bool optimizeCoding = false;
};

// Writes the page to outputPath (replacing what is there); on failure what was written there
// is incomplete and the caller removes it.
JoinResult JoinTiles(const TiledPage& page, const Text& outputPath,
                     const CancelToken* cancel = nullptr, const JoinOptions& options = {});

}  // namespace bf::image
