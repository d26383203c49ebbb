/*
 * Test helpers for JPEG work: seeded synthetic pictures and crops, libjpeg encoding to memory with
 * chosen quality, sampling, coding and progression, decoding back to pixels, reading quantized DCT
 * blocks, and pasting decoded tiles onto a page, plus whole-file byte reads and writes. Every
 * libjpeg path arms a Trap first, whose error exit long-jumps back to the setjmp in the calling
 * function, so a libjpeg error gives an empty result or nullopt instead of ending the process.
 * Warnings and trace messages are dropped.
 */
#include "tests/image/TestJpegs.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace bf {

namespace {

// `manager` must stay the first member: Jump turns the `err` pointer, which points at it, back
// into the whole Trap.
struct Trap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Jumps with 1, so the matching setjmp returns nonzero and takes its cleanup branch.
void Jump(j_common_ptr info) { std::longjmp(reinterpret_cast<Trap*>(info->err)->jump, 1); }
void Quiet(j_common_ptr, int) {}

// jpeg_std_error fills every default before two are replaced, and this must run before
// jpeg_create_*, which uses `err`.
void Arm(Trap& trap) {
  jpeg_std_error(&trap.manager);
  trap.manager.error_exit = Jump;
  trap.manager.emit_message = Quiet;
}

}  // namespace

// Samples are interleaved per pixel; each is a gradient of 0 to 199 plus a seeded random 0 to 55,
// so it stays within 0 to 254 (x=1, y=0, c=0 gives a base of 3), and equal seeds give equal
// pictures.
Pixels TestPicture(int width, int height, int components, unsigned seed) {
  Pixels pixels{width, height, components, {}};
  pixels.samples.resize(static_cast<std::size_t>(width) * height * components);
  std::mt19937 random(seed);
  std::size_t at = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        const int base = (x * (c + 1) * 3 + y * (3 - c) * 2) % 200;
        pixels.samples[at++] = static_cast<std::uint8_t>(base + random() % 56);
      }
    }
  }
  return pixels;
}

// Nothing checks the rectangle, so it must lie inside `pixels`; each row is copied from
// ((y+row)*width + x)*components.
Pixels Crop(const Pixels& pixels, int x, int y, int width, int height) {
  Pixels part{width, height, pixels.components, {}};
  for (int row = 0; row < height; ++row) {
    const auto from = pixels.samples.begin() +
                      (static_cast<std::ptrdiff_t>(y + row) * pixels.width + x) * pixels.components;
    part.samples.insert(part.samples.end(), from, from + width * pixels.components);
  }
  return part;
}

Bytes EncodeJpeg(const Pixels& pixels, const EncodeOptions& options) {
  Trap trap;
  Arm(trap);
  jpeg_compress_struct info;
  info.err = &trap.manager;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (setjmp(trap.jump)) {
    jpeg_destroy_compress(&info);
    std::free(out);
    return {};
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(pixels.width);
  info.image_height = static_cast<JDIMENSION>(pixels.height);
  info.input_components = pixels.components;
  // A component count of 1 is encoded as grayscale and any other count as RGB.
  info.in_color_space = pixels.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // jpeg_set_defaults reads in_color_space and resets the sampling factors, so it must come after
  // the lines above and before the overrides below.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, options.quality, TRUE);
  info.comp_info[0].h_samp_factor = options.hSampling;
  info.comp_info[0].v_samp_factor = options.vSampling;
  info.arith_code = options.arithmetic ? TRUE : FALSE;
  info.optimize_coding = options.optimize ? TRUE : FALSE;
  if (options.progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = static_cast<std::size_t>(pixels.width) * pixels.components;
  while (info.next_scanline < info.image_height) {
    // libjpeg takes writable rows but only reads them during compression, which is why the
    // const_cast is needed.
    JSAMPROW row[1] = {const_cast<JSAMPLE*>(pixels.samples.data() + info.next_scanline * stride)};
    jpeg_write_scanlines(&info, row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The buffer from jpeg_mem_dest is malloc'd by libjpeg, so it is copied out and released with
  // free.
  Bytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

std::optional<Pixels> DecodeJpeg(const Bytes& jpeg, bool fancy) {
  Trap trap;
  Arm(trap);
  jpeg_decompress_struct info;
  info.err = &trap.manager;
  Pixels pixels;
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  // Upsampling can only be chosen between reading the header and starting decompression; output
  // sizes are known only after the start.
  info.do_fancy_upsampling = fancy ? TRUE : FALSE;
  jpeg_start_decompress(&info);
  pixels.width = static_cast<int>(info.output_width);
  pixels.height = static_cast<int>(info.output_height);
  pixels.components = info.output_components;
  const std::size_t stride = static_cast<std::size_t>(pixels.width) * pixels.components;
  pixels.samples.resize(stride * pixels.height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row[1] = {pixels.samples.data() + info.output_scanline * stride};
    jpeg_read_scanlines(&info, row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return pixels;
}

// Collects each component's quantized blocks row by row, 64 values each; pixelsAcross is the pixel
// width of one block, so for 2x2 luma sampling luma gives 8 and chroma gives 16.
std::optional<Coefficients> ReadCoefficients(const Bytes& jpeg) {
  Trap trap;
  Arm(trap);
  jpeg_decompress_struct info;
  info.err = &trap.manager;
  Coefficients out;
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    out.blocksAcross.push_back(static_cast<int>(component.width_in_blocks));
    out.blocksDown.push_back(static_cast<int>(component.height_in_blocks));
    out.pixelsAcross.push_back(8 * info.max_h_samp_factor / component.h_samp_factor);
    out.pixelsDown.push_back(8 * info.max_v_samp_factor / component.v_samp_factor);
    std::vector<std::int16_t> values;
    for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
      // Gives one block row for reading only, since the last argument is FALSE.
      JBLOCKARRAY blocks = (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info),
                                                           arrays[c], row, 1, FALSE);
      for (JDIMENSION b = 0; b < component.width_in_blocks; ++b) {
        values.insert(values.end(), blocks[0][b], blocks[0][b] + DCTSIZE2);
      }
    }
    out.values.push_back(std::move(values));
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

std::optional<Pixels> Mosaic(int width, int height, const std::vector<PlacedTile>& tiles,
                             bool fancy) {
  // The page takes its component count from the first tile; with no tiles it comes back with 0
  // components and no samples.
  Pixels page{width, height, 0, {}};
  for (const PlacedTile& tile : tiles) {
    const std::optional<Pixels> part = DecodeJpeg(ReadBytes(tile.file), fancy);
    if (!part) return std::nullopt;
    if (page.components == 0) {
      page.components = part->components;
      page.samples.resize(static_cast<std::size_t>(width) * height * page.components);
    }
    // A tile that fails to decode, differs in components or overflows the page fails the whole
    // mosaic; overlapping tiles are overwritten by later ones.
    if (part->components != page.components || tile.x + part->width > width ||
        tile.y + part->height > height) {
      return std::nullopt;
    }
    for (int row = 0; row < part->height; ++row) {
      std::memcpy(
          page.samples.data() +
              (static_cast<std::size_t>(tile.y + row) * width + tile.x) * page.components,
          part->samples.data() + static_cast<std::size_t>(row) * part->width * part->components,
          static_cast<std::size_t>(part->width) * part->components);
    }
  }
  return page;
}

Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty bytes.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  // Missing parent directories are made first, and an existing file is truncated.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace bf
