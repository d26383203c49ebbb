#pragma once
// The fast way of joining tiles losslessly, inside image/ only: where every tile is a baseline
// JPEG with the same tables (quantization and Huffman, as image servers write them) and no
// restart markers, the page's entropy-coded data is the tiles' own, copied bit for bit, row of
// coding units by row; only the first DC difference of each component where a tile's row
// begins is coded anew (its predictor is now the block to its left in the page). No block is
// decoded into coefficients and none coded again.

#include <cstddef>
#include <ostream>
#include <vector>

#include "base/CancelToken.h"
#include "image/TileJoin.h"

namespace bf::image {

// The tiles of one row of a page.
struct TileRow {
  std::size_t first = 0, count = 0;
  int y = 0, height = 0;
};

enum class CopyOutcome {
  kNotApplicable,  // the tiles are not of that kind: nothing useful was written
  kWritten,
  kFailed,  // a tile is damaged (result says which) or the page could not be written
  kCancelled,
};

// The tiles must lie on the grid of coding units and share components, sampling and
// quantization tables (checked by the caller); the rest is checked here.
CopyOutcome CopyEntropyCoded(const TiledPage& page, const std::vector<TileRow>& rows,
                             std::ostream& out, const CancelToken* cancel, JoinResult& result);

}  // namespace bf::image
