/*
 * Turns a WebP page into JPEG bytes. ProbeWebp reads only the header to get the size. WebpAsJpeg
 * reads the whole file, checks it again, decodes it to RGBA with libwebp, lays it over white and
 * passes packed RGB to Compress. ErrorTrap and TrapError turn libjpeg's fatal errors into a jump
 * back into Compress, which then returns empty bytes and a message.
 */
#include "image/WebpPage.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

// After the standard headers: jpeglib.h uses their types without including them.
#include <jpeglib.h>
#include <webp/decode.h>

#include "image/TileJoin.h"

namespace bf::image {

namespace {

// What a WebP header needs to show its size (RIFF, VP8X or the first frame's header).
constexpr std::size_t kHeaderBytes = 64;
// The image is decoded whole (4 bytes a pixel): a page beyond this is taken for a hostile file.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

// The error manager comes first so that libjpeg's info->err pointer can be cast back to the whole
// trap.
struct ErrorTrap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's error_exit, which would end the process: the message is kept and control
// jumps back to the setjmp in Compress.
void TrapError(j_common_ptr info) {
  ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(info->err);
  (*info->err->format_message)(info, trap->message);
  std::longjmp(trap->jump, 1);
}

// RGB pixels, rows from the top, as JPEG bytes; empty when libjpeg failed (`detail` says why).
Bytes Compress(const std::uint8_t* rgb, int width, int height, Text& detail) {
  jpeg_compress_struct info{};
  ErrorTrap trap{};
  info.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = TrapError;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Reached a second time after TrapError: the compressor and any buffer jpeg_mem_dest allocated
  // are released, and the empty result means failure.
  if (setjmp(trap.jump)) {
    jpeg_destroy_compress(&info);
    std::free(out);
    detail = trap.message;
    return {};
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kReencodeQuality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // Rows are packed RGB, so row k starts k*width*3 bytes into the buffer.
    JSAMPROW row = const_cast<std::uint8_t*>(rgb) + static_cast<std::size_t>(info.next_scanline) *
                                                        static_cast<std::size_t>(width) * 3;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes jpeg(out, out + size);
  std::free(out);
  return jpeg;
}

}  // namespace

bool LooksLikeWebp(std::string_view head) {
  return head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WEBP";
}

std::optional<JpegInfo> ProbeWebp(const std::filesystem::path& file, Text& detail) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> head(kHeaderBytes);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  int width = 0, height = 0;
  if (!WebPGetInfo(head.data(), head.size(), &width, &height) || width <= 0 || height <= 0) {
    detail = "no WebP image libwebp can read";
    return std::nullopt;
  }
  // kMaxPixels is 2^28 pixels, which is 1 GiB once decoded at 4 bytes a pixel.
  if (width > kMaxJpegSide || height > kMaxJpegSide || std::int64_t{width} * height > kMaxPixels) {
    detail = "larger than a page is";
    return std::nullopt;
  }
  JpegInfo info;
  info.width = width;
  info.height = height;
  info.components = 3;
  return info;
}

std::optional<Bytes> WebpAsJpeg(const std::filesystem::path& file, std::uint64_t size,
                                Text& detail) {
  std::ifstream in(file, std::ios::binary);
  // One byte more than `size` is asked for, so a file that grew or shrank since `size` was taken
  // reads a different count (1000 expected, 1001 now: gcount 1001).
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size) + 1);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (in.bad() || static_cast<std::uint64_t>(in.gcount()) != size) {
    detail = "the file changed";
    return std::nullopt;
  }
  data.resize(static_cast<std::size_t>(size));
  int width = 0, height = 0;
  if (!WebPGetInfo(data.data(), data.size(), &width, &height) || width > kMaxJpegSide ||
      height > kMaxJpegSide || std::int64_t{width} * height > kMaxPixels) {
    detail = "no WebP image of a page's size";
    return std::nullopt;
  }
  std::uint8_t* rgba = WebPDecodeRGBA(data.data(), data.size(), &width, &height);
  if (rgba == nullptr) {
    detail = "the WebP image cannot be decoded";
    return std::nullopt;
  }
  // Over white, in place: each RGBA pixel becomes the RGB one it shows on paper.
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Writing pixel i at 3i+c never passes 4i+c, which is already read, so the buffer packs down to
  // RGB in place. The +127 rounds to nearest: v=200 and a=128 give 58112/255 = 227, a=255 keeps v,
  // and a=0 gives white.
  for (std::size_t i = 0; i < pixels; ++i) {
    const unsigned alpha = rgba[4 * i + 3];
    for (int c = 0; c < 3; ++c) {
      const unsigned value = rgba[4 * i + c];
      rgba[3 * i + c] =
          static_cast<std::uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
    }
  }
  Bytes jpeg = Compress(rgba, width, height, detail);
  WebPFree(rgba);
  if (jpeg.empty()) return std::nullopt;
  return jpeg;
}

}  // namespace bf::image
