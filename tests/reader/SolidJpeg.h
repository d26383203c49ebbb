#pragma once
// Tiny baseline JPEGs of one colour, made at test time: a screenshot or a pixel read shows
// at once which page is up. Optional JFIF/EXIF densities and comment padding for size.

#include <cstdint>

#include "base/Text.h"

namespace bf {

struct SolidJpegOptions {
  int width = 60;
  int height = 80;
  std::uint8_t r = 200, g = 40, b = 40;
  int jfifUnits = -1;       // -1: no JFIF segment; 0 aspect only, 1 dots per inch, 2 per cm
  int jfifX = 72, jfifY = 72;
  int exifDpi = 0;          // > 0: an EXIF segment with this resolution in dots per inch
  std::size_t padding = 0;  // extra bytes in comment segments
  // The padding after the image data, where a real page's bulk is, rather than among the
  // headers before it.
  bool paddingAfterScan = false;
};

Bytes SolidJpeg(const SolidJpegOptions& options);

// A solid JPEG whose first segment is an EXIF APP1 holding `tiff` (the TIFF header and what
// follows).
Bytes WithExif(const Bytes& tiff);
// A TIFF header and one directory whose XResolution and YResolution point at `rational`; big
// or little endian, the directory at `ifd` (8: right after the header).
Bytes ExifTiff(bool big, std::uint32_t ifd, std::uint32_t rational, std::uint16_t count = 2);

}  // namespace bf
