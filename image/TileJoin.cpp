#include "image/TileJoin.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

// jpeglib.h takes FILE and size_t from the headers before it.
#include <jerror.h>
#include <jpeglib.h>

#include "base/Path.h"
#include "image/EntropyCopy.h"

namespace bf::image {

namespace {

// --- libjpeg's errors ---
//
// libjpeg reports an error through a callback that must not return: it jumps back to the
// method that began the work (each sets its own jump point). Between the two lie only
// libjpeg's C frames and callbacks that hold no C++ object at the moment of the jump.

struct ErrorTrap {
  jpeg_error_mgr manager;  // first: libjpeg holds a jpeg_error_mgr*
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  int warnings;
};

[[noreturn]] void TrapError(j_common_ptr info) {
  ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(info->err);
  (*info->err->format_message)(info, trap->message);
  std::longjmp(trap->jump, 1);
}

// A warning is corrupt data or a file cut short: a page made from it would show gaps.
void TrapMessage(j_common_ptr info, int level) {
  if (level >= 0) return;
  ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(info->err);
  if (trap->warnings++ == 0) (*info->err->format_message)(info, trap->message);
}

void InitTrap(ErrorTrap& trap) {
  jpeg_std_error(&trap.manager);
  trap.manager.error_exit = TrapError;
  trap.manager.emit_message = TrapMessage;
  trap.message[0] = '\0';
  trap.warnings = 0;
}

// One component's coefficients for one row of tiles: the "virtual array" the encoder reads,
// one row of coding units at a time from the top (twice when it first counts symbols for its
// Huffman tables), and the tiles are decoded into. Its address stands for a libjpeg
// jvirt_barray_ptr.
struct Band {
  int component = 0;
  std::size_t across = 0;  // blocks in a row
  std::unique_ptr<JBLOCK[]> blocks;
  std::vector<JBLOCKROW> rows;
};

// Where a tile's decoder puts its coefficients: its place in the bands of its row. libjpeg
// asks its memory manager for one whole-tile array per component; these stand in for them, so
// no tile takes memory of its own (fresh memory for each tile cost more than the join).
struct TileTarget {
  Band* bands = nullptr;
  int components = 0;
  std::array<std::size_t, MAX_COMPONENTS> column{};         // the tile's first block in each band
  std::array<std::vector<JBLOCKROW>, MAX_COMPONENTS> rows;  // its rows, from that block on
  int asked = 0;                                            // arrays handed out so far
  jpeg_memory_mgr own{};  // the manager's methods for other arrays
};

[[noreturn]] void Refuse(j_common_ptr info) {
  info->err->msg_code = JERR_BAD_VIRTUAL_ACCESS;
  (*info->err->error_exit)(info);
  std::abort();  // error_exit does not return
}

jvirt_barray_ptr RequestTileArray(j_common_ptr info, int, boolean, JDIMENSION blocksPerRow,
                                  JDIMENSION rowCount, JDIMENSION) {
  TileTarget& target = *static_cast<TileTarget*>(info->client_data);
  const int c = target.asked;
  if (c >= target.components) Refuse(info);
  const Band& band = target.bands[c];
  if (target.column[c] + blocksPerRow > band.across || rowCount > band.rows.size()) Refuse(info);
  ++target.asked;
  std::vector<JBLOCKROW>& rows = target.rows[c];
  rows.resize(rowCount);
  for (JDIMENSION r = 0; r < rowCount; ++r) {
    rows[r] = band.rows[r] + target.column[c];
    // Zeros first, as libjpeg asks: the entropy decoder writes only what is not zero.
    std::memset(rows[r], 0, blocksPerRow * sizeof(JBLOCK));
  }
  return reinterpret_cast<jvirt_barray_ptr>(&rows);
}

JBLOCKARRAY AccessTileArray(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION first,
                            JDIMENSION count, boolean writable) {
  TileTarget& target = *static_cast<TileTarget*>(info->client_data);
  for (int c = 0; c < target.asked; ++c) {
    std::vector<JBLOCKROW>& rows = target.rows[c];
    if (array != reinterpret_cast<jvirt_barray_ptr>(&rows)) continue;
    if (first + count > rows.size()) Refuse(info);
    return rows.data() + first;
  }
  return (*target.own.access_virt_barray)(info, array, first, count, writable);
}

// A tile's file, read in pieces as libjpeg asks: the headers alone take the first piece.
struct FileSource {
  jpeg_source_mgr manager;  // first: libjpeg holds a jpeg_source_mgr*
  std::ifstream* in;
  JOCTET buffer[16384];
};

void StartSource(j_decompress_ptr) {}

boolean FillSource(j_decompress_ptr info) {
  FileSource* source = reinterpret_cast<FileSource*>(info->src);
  source->in->read(reinterpret_cast<char*>(source->buffer), sizeof source->buffer);
  std::size_t got = static_cast<std::size_t>(source->in->gcount());
  if (got == 0) {
    // A file cut short: an end marker stands in, and the warning marks the tile damaged.
    WARNMS(info, JWRN_JPEG_EOF);
    source->buffer[0] = 0xFF;
    source->buffer[1] = JPEG_EOI;
    got = 2;
  }
  source->manager.next_input_byte = source->buffer;
  source->manager.bytes_in_buffer = got;
  return TRUE;
}

void SkipSource(j_decompress_ptr info, long count) {
  FileSource* source = reinterpret_cast<FileSource*>(info->src);
  while (count > static_cast<long>(source->manager.bytes_in_buffer)) {
    count -= static_cast<long>(source->manager.bytes_in_buffer);
    FillSource(info);
  }
  if (count <= 0) return;
  source->manager.next_input_byte += count;
  source->manager.bytes_in_buffer -= static_cast<std::size_t>(count);
}

void EndSource(j_decompress_ptr) {}

// One tile being read from its file.
class Decoder {
 public:
  Decoder() {
    InitTrap(m_trap);
    std::memset(&m_info, 0, sizeof m_info);
    m_info.err = &m_trap.manager;
    m_source.manager.init_source = StartSource;
    m_source.manager.fill_input_buffer = FillSource;
    m_source.manager.skip_input_data = SkipSource;
    m_source.manager.resync_to_restart = jpeg_resync_to_restart;
    m_source.manager.term_source = EndSource;
    m_source.manager.bytes_in_buffer = 0;
    m_source.manager.next_input_byte = nullptr;
    m_source.in = &m_file;
  }
  ~Decoder() {
    if (m_created) jpeg_destroy_decompress(&m_info);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Reads the headers; the ICC profile's segments are kept when asked for. False with no
  // message when the file cannot be opened.
  bool Open(const Text& path, bool keepProfile) {
    m_file.open(PathFromText(path), std::ios::binary);
    if (!m_file) return false;
    if (setjmp(m_trap.jump)) return false;
    jpeg_create_decompress(&m_info);
    m_created = true;
    m_info.src = &m_source.manager;
    if (keepProfile) jpeg_save_markers(&m_info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&m_info, TRUE);
    return Clean();
  }

  // The tile's coefficients, decoded straight into the place `target` gives them (through
  // this decoder's memory manager); false when the tile is damaged.
  bool DecodeInto(TileTarget& target);

  bool StartPixels(J_COLOR_SPACE space) {
    if (setjmp(m_trap.jump)) return false;
    m_info.out_color_space = space;
    jpeg_start_decompress(&m_info);
    return Clean();
  }

  bool ReadRow(JSAMPROW row) {
    if (setjmp(m_trap.jump)) return false;
    JSAMPROW rows[1] = {row};
    return jpeg_read_scanlines(&m_info, rows, 1) == 1 && Clean();
  }

  const jpeg_decompress_struct& Info() const { return m_info; }
  jpeg_decompress_struct& Info() { return m_info; }
  const char* Message() const { return m_trap.message; }

 private:
  bool Clean() const { return m_trap.warnings == 0; }

  ErrorTrap m_trap;
  jpeg_decompress_struct m_info;
  std::ifstream m_file;
  FileSource m_source;
  bool m_created = false;
};

bool Decoder::DecodeInto(TileTarget& target) {
  if (setjmp(m_trap.jump)) return false;
  // Rows enough for the tallest tile, so handing them out takes no memory.
  for (int c = 0; c < target.components; ++c) target.rows[c].reserve(target.bands[c].rows.size());
  target.own = *m_info.mem;
  m_info.client_data = &target;
  m_info.mem->request_virt_barray = RequestTileArray;
  m_info.mem->access_virt_barray = AccessTileArray;
  jpeg_read_coefficients(&m_info);
  return Clean() && target.asked == target.components;
}

// The page's file, written in large pieces.
struct FileDestination {
  jpeg_destination_mgr manager;  // first: libjpeg holds a jpeg_destination_mgr*
  std::ofstream* out;
  JOCTET buffer[1 << 16];
};

void StartDestination(j_compress_ptr info) {
  FileDestination* destination = reinterpret_cast<FileDestination*>(info->dest);
  destination->manager.next_output_byte = destination->buffer;
  destination->manager.free_in_buffer = sizeof destination->buffer;
}

void WriteOut(j_compress_ptr info, std::size_t count) {
  FileDestination* destination = reinterpret_cast<FileDestination*>(info->dest);
  const bool written = static_cast<bool>(destination->out->write(
      reinterpret_cast<const char*>(destination->buffer), static_cast<std::streamsize>(count)));
  if (!written) {
    info->err->msg_code = JERR_FILE_WRITE;
    (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
  }
}

boolean EmptyDestination(j_compress_ptr info) {
  WriteOut(info, sizeof(FileDestination::buffer));
  StartDestination(info);
  return TRUE;
}

void EndDestination(j_compress_ptr info) {
  FileDestination* destination = reinterpret_cast<FileDestination*>(info->dest);
  WriteOut(info, sizeof destination->buffer - destination->manager.free_in_buffer);
  if (!destination->out->flush()) {
    info->err->msg_code = JERR_FILE_WRITE;
    (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
  }
}

// The page being written.
class Encoder {
 public:
  explicit Encoder(std::ofstream& out) {
    InitTrap(m_trap);
    std::memset(&m_info, 0, sizeof m_info);
    m_info.err = &m_trap.manager;
    m_destination.manager.init_destination = StartDestination;
    m_destination.manager.empty_output_buffer = EmptyDestination;
    m_destination.manager.term_destination = EndDestination;
    m_destination.out = &out;
  }
  ~Encoder() {
    if (m_created) jpeg_destroy_compress(&m_info);
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Runs libjpeg calls on the page; false when one failed (Message says why). `steps` holds
  // no object that needs destroying: a failure jumps out of it.
  template <typename Steps>
  bool Run(Steps steps) {
    if (setjmp(m_trap.jump)) return false;
    if (!m_created) {
      jpeg_create_compress(&m_info);
      m_created = true;
      m_info.dest = &m_destination.manager;
    }
    steps(m_info);
    return true;
  }

  const char* Message() const { return m_trap.message; }

 private:
  ErrorTrap m_trap;
  jpeg_compress_struct m_info;
  FileDestination m_destination;
  bool m_created = false;
};

// --- The page's layout ---

Text Where(const Tile& tile) { return std::to_string(tile.x) + "," + std::to_string(tile.y); }

// The tiles in rows, or why they do not cover the page exactly.
std::optional<std::vector<TileRow>> RowsOf(const TiledPage& page, Text& problem) {
  std::vector<TileRow> rows;
  if (page.width < 1 || page.height < 1 || page.width > kMaxJpegSide ||
      page.height > kMaxJpegSide) {
    problem = "the page is " + std::to_string(page.width) + "x" + std::to_string(page.height) +
              ", beyond what a JPEG holds";
    return std::nullopt;
  }
  int y = 0;
  for (std::size_t i = 0; i < page.tiles.size();) {
    TileRow row{i, 0, page.tiles[i].y, page.tiles[i].height};
    int x = 0;
    for (; i < page.tiles.size() && page.tiles[i].y == row.y; ++i, ++row.count) {
      const Tile& tile = page.tiles[i];
      if (tile.x != x || tile.height != row.height || tile.width < 1) {
        problem = "tile " + Where(tile) + " is out of place";
        return std::nullopt;
      }
      x += tile.width;
    }
    if (row.y != y || row.height < 1 || x != page.width) {
      problem = "the tiles of row " + std::to_string(row.y) + " do not span the page";
      return std::nullopt;
    }
    y += row.height;
    rows.push_back(row);
  }
  if (y != page.height) {
    problem = "the tiles do not cover the page";
    return std::nullopt;
  }
  return rows;
}

// Why a tile could not be read: damaged (what libjpeg said), or no file to read.
Text Unreadable(const Tile& tile, const char* message) {
  return "tile " + Where(tile) +
         (*message ? Text(" is damaged: ") + message : Text(" cannot be read"));
}

// What the coefficients of two tiles must share for them to sit in one file as they are.
struct Coding {
  int components = 0;
  J_COLOR_SPACE space = JCS_UNKNOWN;
  std::array<int, MAX_COMPONENTS> h{}, v{};
  std::array<std::array<UINT16, DCTSIZE2>, MAX_COMPONENTS> quantization{};
  int maxH = 1, maxV = 1;
};

std::optional<Coding> CodingOf(const jpeg_decompress_struct& info) {
  Coding coding;
  coding.components = info.num_components;
  coding.space = info.jpeg_color_space;
  coding.maxH = info.max_h_samp_factor;
  coding.maxV = info.max_v_samp_factor;
  for (int c = 0; c < info.num_components && c < MAX_COMPONENTS; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    coding.h[c] = component.h_samp_factor;
    coding.v[c] = component.v_samp_factor;
    const JQUANT_TBL* table = component.quant_tbl_no >= 0 && component.quant_tbl_no < NUM_QUANT_TBLS
                                  ? info.quant_tbl_ptrs[component.quant_tbl_no]
                                  : nullptr;
    if (table == nullptr) return std::nullopt;
    std::copy(std::begin(table->quantval), std::end(table->quantval),
              coding.quantization[c].begin());
  }
  return coding;
}

// Why a tile's coefficients cannot go into the page as they are; empty when they can.
Text WhyNotLossless(const Tile& tile, const jpeg_decompress_struct& info, const Coding& first) {
  const std::optional<Coding> coding = CodingOf(info);
  if (static_cast<int>(info.image_width) != tile.width ||
      static_cast<int>(info.image_height) != tile.height) {
    return "tile " + Where(tile) + " is " + std::to_string(info.image_width) + "x" +
           std::to_string(info.image_height) + ", the grid says " + std::to_string(tile.width) +
           "x" + std::to_string(tile.height);
  }
  if (!coding || coding->components != first.components || coding->space != first.space) {
    return "the tiles' colour components differ";
  }
  if (coding->h != first.h || coding->v != first.v) return "the tiles are sampled differently";
  if (coding->quantization != first.quantization) {
    return "the tiles' quantization tables differ";
  }
  if (tile.x % (8 * first.maxH) != 0 || tile.y % (8 * first.maxV) != 0) {
    return "tile " + Where(tile) + " begins off the " + std::to_string(8 * first.maxH) + "x" +
           std::to_string(8 * first.maxV) + " grid of coding units";
  }
  return {};
}

// The ICC profile's segments of the first tile, for the page.
void CopyProfile(const jpeg_decompress_struct& from, jpeg_compress_struct& to) {
  for (jpeg_saved_marker_ptr marker = from.marker_list; marker != nullptr; marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 2) {
      jpeg_write_marker(&to, marker->marker, marker->data, marker->data_length);
    }
  }
}

void CopyDensity(const jpeg_decompress_struct& from, jpeg_compress_struct& to) {
  if (!from.saw_JFIF_marker) return;
  to.density_unit = from.density_unit;
  to.X_density = from.X_density;
  to.Y_density = from.Y_density;
}

// --- Coefficients copied ---

class CoefficientJoin {
 public:
  CoefficientJoin(const TiledPage& page, const std::vector<TileRow>& rows, const Coding& coding,
                  const CancelToken* cancel, JoinResult& result)
      : m_page(page), m_rows(rows), m_coding(coding), m_cancel(cancel), m_result(result) {
    int tallest = 0;
    for (const TileRow& row : rows) tallest = std::max(tallest, row.height);
    for (int c = 0; c < coding.components; ++c) {
      Band& band = m_bands[c];
      band.component = c;
      band.across = RoundUp(Blocks(page.width, coding.h[c], coding.maxH), coding.h[c]);
      const std::size_t down = RoundUp(Blocks(tallest, coding.v[c], coding.maxV), coding.v[c]);
      // Left unset: each tile's place is zeroed as the tile is decoded into it, and nothing
      // outside the tiles is read.
      band.blocks.reset(new JBLOCK[band.across * down]);
      for (std::size_t r = 0; r < down; ++r) {
        band.rows.push_back(band.blocks.get() + r * band.across);
      }
    }
  }

  jvirt_barray_ptr Array(int component) {
    return reinterpret_cast<jvirt_barray_ptr>(&m_bands[component]);
  }

  // The band's rows from `first` on, loading the row of tiles they lie in; none on failure.
  JBLOCKARRAY Rows(jvirt_barray_ptr array, JDIMENSION first, JDIMENSION count) {
    Band* band = reinterpret_cast<Band*>(array);
    const int c = band->component;
    // The pixel row the block row begins, and the row of tiles holding it.
    const long long pixel = static_cast<long long>(first) * 8 * m_coding.maxV / m_coding.v[c];
    std::size_t row = 0;
    while (row + 1 < m_rows.size() && m_rows[row + 1].y <= pixel) ++row;
    if (static_cast<std::size_t>(m_loaded) != row && !Load(row)) return nullptr;
    const JDIMENSION top = static_cast<JDIMENSION>(static_cast<long long>(m_rows[row].y) *
                                                   m_coding.v[c] / (8 * m_coding.maxV));
    if (first < top || first - top + count > band->rows.size()) return nullptr;
    return band->rows.data() + (first - top);
  }

 private:
  static std::size_t Blocks(int pixels, int samples, int most) {
    const long long unit = 8LL * most;
    return static_cast<std::size_t>((static_cast<long long>(pixels) * samples + unit - 1) / unit);
  }
  static std::size_t RoundUp(std::size_t n, int step) {
    return (n + static_cast<std::size_t>(step) - 1) / step * step;
  }

  bool Load(std::size_t index) {
    m_loaded = -1;
    const TileRow& row = m_rows[index];
    for (std::size_t i = row.first; i < row.first + row.count; ++i) {
      if (m_cancel != nullptr && m_cancel->Cancelled()) {
        m_result.outcome = JoinOutcome::kCancelled;
        return false;
      }
      const Tile& tile = m_page.tiles[i];
      Decoder decoder;
      if (!decoder.Open(tile.path, false)) return Broken(tile, decoder.Message());
      // The file may have changed since its header was read.
      if (!WhyNotLossless(tile, decoder.Info(), m_coding).empty()) {
        return Broken(tile, "it changed while the page was joined");
      }
      TileTarget target;
      target.bands = m_bands.data();
      target.components = m_coding.components;
      for (int c = 0; c < m_coding.components; ++c) {
        target.column[c] = static_cast<std::size_t>(tile.x) * m_coding.h[c] / (8 * m_coding.maxH);
      }
      if (!decoder.DecodeInto(target)) return Broken(tile, decoder.Message());
    }
    m_loaded = static_cast<long long>(index);
    return true;
  }

  bool Broken(const Tile& tile, const char* why) {
    m_result.detail = Unreadable(tile, why);
    m_result.badTile = tile.path;
    return false;
  }

  const TiledPage& m_page;
  const std::vector<TileRow>& m_rows;
  const Coding& m_coding;
  const CancelToken* m_cancel;
  JoinResult& m_result;
  std::array<Band, MAX_COMPONENTS> m_bands;
  long long m_loaded = -1;
};

JBLOCKARRAY AccessBand(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION first,
                       JDIMENSION count, boolean) {
  JBLOCKARRAY rows = static_cast<CoefficientJoin*>(info->client_data)->Rows(array, first, count);
  if (rows == nullptr) {
    info->err->msg_code = JERR_BAD_VIRTUAL_ACCESS;
    (*info->err->error_exit)(info);
  }
  return rows;
}

bool JoinCoefficients(const TiledPage& page, const std::vector<TileRow>& rows, Decoder& first,
                      const Coding& coding, std::ofstream& out, const CancelToken* cancel,
                      const JoinOptions& options, JoinResult& result) {
  CoefficientJoin join(page, rows, coding, cancel, result);
  std::array<jvirt_barray_ptr, MAX_COMPONENTS> arrays{};
  for (int c = 0; c < coding.components; ++c) arrays[c] = join.Array(c);
  Encoder encoder(out);
  const bool written = encoder.Run([&](jpeg_compress_struct& info) {
    jpeg_copy_critical_parameters(&first.Info(), &info);
    info.image_width = static_cast<JDIMENSION>(page.width);
    info.image_height = static_cast<JDIMENSION>(page.height);
    info.optimize_coding = options.optimizeCoding ? TRUE : FALSE;
    CopyDensity(first.Info(), info);
    // The encoder reads the page's coefficients through its memory manager: this one hands
    // it the band of the row of tiles it is at.
    info.client_data = &join;
    info.mem->access_virt_barray = AccessBand;
    jpeg_write_coefficients(&info, arrays.data());
    CopyProfile(first.Info(), info);
    jpeg_finish_compress(&info);
  });
  if (!written && result.detail.empty() && result.outcome != JoinOutcome::kCancelled) {
    result.detail = Text("writing the page failed: ") + encoder.Message();
  }
  return written;
}

// --- Pixels decoded and compressed again ---

bool Reencode(const TiledPage& page, const std::vector<TileRow>& rows, Decoder& first,
              std::ofstream& out, const CancelToken* cancel, JoinResult& result) {
  const jpeg_decompress_struct& sample = first.Info();
  J_COLOR_SPACE input = JCS_RGB;
  int components = 3;
  if (sample.jpeg_color_space == JCS_GRAYSCALE) {
    input = JCS_GRAYSCALE;
    components = 1;
  } else if (sample.jpeg_color_space == JCS_CMYK || sample.jpeg_color_space == JCS_YCCK) {
    input = JCS_CMYK;
    components = 4;
  }
  int tallest = 0;
  for (const TileRow& row : rows) tallest = std::max(tallest, row.height);
  const std::size_t stride = static_cast<std::size_t>(page.width) * components;
  std::vector<JSAMPLE> band(stride * static_cast<std::size_t>(tallest));
  std::vector<JSAMPLE> line;

  Encoder encoder(out);
  bool ok = encoder.Run([&](jpeg_compress_struct& info) {
    info.image_width = static_cast<JDIMENSION>(page.width);
    info.image_height = static_cast<JDIMENSION>(page.height);
    info.input_components = components;
    info.in_color_space = input;
    jpeg_set_defaults(&info);
    // The tiles' own colour space and subsampling where the input can give them.
    const J_COLOR_SPACE space = sample.jpeg_color_space;
    if ((input == JCS_RGB && (space == JCS_YCbCr || space == JCS_RGB)) ||
        (input == JCS_CMYK && (space == JCS_CMYK || space == JCS_YCCK))) {
      jpeg_set_colorspace(&info, space);
    }
    jpeg_set_quality(&info, kReencodeQuality, TRUE);
    if (info.num_components == sample.num_components) {
      for (int c = 0; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = sample.comp_info[c].h_samp_factor;
        info.comp_info[c].v_samp_factor = sample.comp_info[c].v_samp_factor;
      }
    }
    CopyDensity(sample, info);
    jpeg_start_compress(&info, TRUE);
    CopyProfile(sample, info);
  });
  // How far a tile may miss its place in the grid and still be cut or stretched to fit.
  constexpr int kSlack = 2;
  for (const TileRow& row : rows) {
    if (!ok) break;
    for (std::size_t i = row.first; i < row.first + row.count; ++i) {
      if (cancel != nullptr && cancel->Cancelled()) {
        result.outcome = JoinOutcome::kCancelled;
        return false;
      }
      const Tile& tile = page.tiles[i];
      Decoder decoder;
      if (!decoder.Open(tile.path, false) || !decoder.StartPixels(input) ||
          decoder.Info().output_components != components) {
        result.detail = Unreadable(tile, decoder.Message());
        result.badTile = tile.path;
        return false;
      }
      const int width = static_cast<int>(decoder.Info().output_width);
      const int height = static_cast<int>(decoder.Info().output_height);
      if (std::abs(width - tile.width) > kSlack || std::abs(height - tile.height) > kSlack) {
        result.detail = "tile " + Where(tile) + " is " + std::to_string(width) + "x" +
                        std::to_string(height) + ", the grid says " + std::to_string(tile.width) +
                        "x" + std::to_string(tile.height);
        return false;
      }
      line.resize(static_cast<std::size_t>(width) * components);
      const int kept = std::min(width, tile.width);
      for (int y = 0; y < tile.height; ++y) {
        JSAMPLE* to = band.data() + static_cast<std::size_t>(y) * stride +
                      static_cast<std::size_t>(tile.x) * components;
        if (y < height) {
          if (!decoder.ReadRow(line.data())) {
            result.detail = Unreadable(tile, decoder.Message());
            result.badTile = tile.path;
            return false;
          }
          std::copy_n(line.data(), static_cast<std::size_t>(kept) * components, to);
          // A tile a little narrower than its place: its last column goes on.
          for (int x = kept; x < tile.width; ++x) {
            std::copy_n(to + static_cast<std::size_t>(kept - 1) * components, components,
                        to + static_cast<std::size_t>(x) * components);
          }
        } else {
          // A little shorter: its last row goes on.
          std::copy_n(to - stride, static_cast<std::size_t>(tile.width) * components, to);
        }
      }
    }
    ok = encoder.Run([&](jpeg_compress_struct& info) {
      for (int y = 0; y < row.height; ++y) {
        JSAMPROW rowPointer[1] = {band.data() + static_cast<std::size_t>(y) * stride};
        jpeg_write_scanlines(&info, rowPointer, 1);
      }
    });
  }
  if (ok) ok = encoder.Run([](jpeg_compress_struct& info) { jpeg_finish_compress(&info); });
  if (!ok && result.detail.empty()) {
    result.detail = Text("writing the page failed: ") + encoder.Message();
  }
  return ok;
}

}  // namespace

JoinResult JoinTiles(const TiledPage& page, const Text& outputPath, const CancelToken* cancel,
                     const JoinOptions& options) {
  JoinResult result;
  const std::optional<std::vector<TileRow>> rows = RowsOf(page, result.detail);
  if (!rows) return result;

  // Every tile's headers first: whether the coefficients can be copied as they are.
  Decoder first;  // the page takes its parameters from the first tile
  std::optional<Coding> coding;
  Text lossy = options.reencode ? Text("asked for") : Text();
  for (std::size_t i = 0; i < page.tiles.size(); ++i) {
    if (cancel != nullptr && cancel->Cancelled()) {
      result.outcome = JoinOutcome::kCancelled;
      return result;
    }
    const Tile& tile = page.tiles[i];
    Decoder other;
    Decoder& decoder = i == 0 ? first : other;
    if (!decoder.Open(tile.path, i == 0)) {
      result.detail = Unreadable(tile, decoder.Message());
      result.badTile = tile.path;
      return result;
    }
    if (i == 0) {
      coding = CodingOf(decoder.Info());
      if (!coding) lossy = "the first tile names a missing quantization table";
    }
    if (lossy.empty() && coding) lossy = WhyNotLossless(tile, decoder.Info(), *coding);
  }

  std::ofstream out(PathFromText(outputPath), std::ios::binary | std::ios::trunc);
  if (!out) {
    result.detail = "cannot write " + outputPath;
    return result;
  }
  if (lossy.empty()) {
    if (options.copyEntropyCoded && !options.optimizeCoding) {
      switch (CopyEntropyCoded(page, *rows, out, cancel, result)) {
        case CopyOutcome::kWritten:
          result.outcome = JoinOutcome::kLossless;
          result.copied = true;
          return result;
        case CopyOutcome::kCancelled:
          result.outcome = JoinOutcome::kCancelled;
          return result;
        case CopyOutcome::kFailed:
          return result;
        case CopyOutcome::kNotApplicable:
          // Through the coefficients, into the file afresh.
          out.close();
          out.open(PathFromText(outputPath), std::ios::binary | std::ios::trunc);
          if (!out) {
            result.detail = "cannot write " + outputPath;
            return result;
          }
          break;
      }
    }
    if (JoinCoefficients(page, *rows, first, *coding, out, cancel, options, result)) {
      result.outcome = JoinOutcome::kLossless;
    }
    return result;
  }
  if (Reencode(page, *rows, first, out, cancel, result)) {
    result.outcome = JoinOutcome::kReencoded;
    result.detail = lossy;
  }
  return result;
}

}  // namespace bf::image
