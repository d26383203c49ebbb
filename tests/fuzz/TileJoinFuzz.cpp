// libFuzzer target for pages joined from tiles. Two baseline tiles of a 32 x 16 page are made
// once; each input edits their bytes (a position and a value, three bytes at a time) before
// they are joined, every way there is. Beyond "no crash": a page written decodes as 32 x 16,
// and a refusal says why.

#include <unistd.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// jpeglib.h takes FILE and size_t from the headers before it.
#include <jpeglib.h>

#include "image/TileJoin.h"

using namespace bf;

namespace {

namespace fs = std::filesystem;

void Require(bool holds) {
  if (!holds) std::abort();
}

struct Trap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};
void Jump(j_common_ptr info) { std::longjmp(reinterpret_cast<Trap*>(info->err)->jump, 1); }
void Quiet(j_common_ptr, int) {}

Bytes Encode(int shade) {
  Trap trap;
  jpeg_compress_struct info;
  info.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = Jump;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (setjmp(trap.jump)) std::abort();
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = 16;
  info.image_height = 16;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(16 * 3);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 48; ++x) row[x] = static_cast<JSAMPLE>((x * 7 + y * 13 + shade) % 256);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

// Whether the file decodes as width x height, corrupt data allowed (libjpeg warns of it).
bool DecodesAs(const fs::path& path, int width, int height) {
  std::ifstream in(path, std::ios::binary);
  const Bytes jpeg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Trap trap;
  jpeg_decompress_struct info;
  info.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = Jump;
  trap.manager.emit_message = Quiet;
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  std::vector<JSAMPLE> row(info.output_width * info.output_components);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
  }
  const bool right = static_cast<int>(info.output_width) == width &&
                     static_cast<int>(info.output_height) == height;
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return right;
}

Bytes g_tiles[2];
fs::path g_folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_tiles[0] = Encode(0);
  g_tiles[1] = Encode(90);
  g_folder = fs::temp_directory_path() / ("tile-join-fuzz-" + std::to_string(getpid()));
  fs::create_directories(g_folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes tiles[2] = {g_tiles[0], g_tiles[1]};
  for (std::size_t i = 0; i + 3 <= size; i += 3) {
    const unsigned position = data[i] << 8 | data[i + 1];
    Bytes& tile = tiles[position & 1];
    tile[(position >> 1) % tile.size()] = data[i + 2];
  }
  // A last byte alone cuts the second tile short.
  if (size % 3 == 1) tiles[1].resize(tiles[1].size() * data[size - 1] / 256);
  image::TiledPage page{32, 16, {}};
  for (int i = 0; i < 2; ++i) {
    const fs::path file = g_folder / (std::to_string(i) + ".jpg");
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(tiles[i].data()), static_cast<long>(tiles[i].size()));
    page.tiles.push_back({file.string(), 16 * i, 0, 16, 16});
  }
  const fs::path out = g_folder / "page.jpg";
  for (int way = 0; way < 3; ++way) {
    image::JoinOptions options;
    options.copyEntropyCoded = way == 0;
    options.reencode = way == 2;
    const image::JoinResult result = image::JoinTiles(page, out.string(), nullptr, options);
    if (result.outcome == image::JoinOutcome::kFailed) {
      Require(!result.detail.empty());
    } else {
      Require(result.outcome != image::JoinOutcome::kCancelled);
      Require(DecodesAs(out, 32, 16));
    }
  }
  return 0;
}
