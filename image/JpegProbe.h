#pragma once
// Checks, from its markers alone, that a file is a JPEG a PDF can carry as it is, and reads
// what a PDF page needs: pixel size, colour components and density.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <vector>

#include "base/Text.h"

namespace bf::image {

struct JpegInfo {
  int width = 0;
  int height = 0;
  int components = 0;         // 1 grey, 3 colour, 4 CMYK
  bool adobeCmyk = false;     // CMYK written by Adobe software: stored inverted
  double dpiX = 0, dpiY = 0;  // 0 when the file names no usable density
};

// Why a file is no JPEG a PDF can carry unchanged.
enum class JpegProblem {
  kEmpty,        // zero bytes
  kNotJpeg,      // no JPEG start marker: PNG, WebP, an HTML error page...
  kBroken,       // JPEG start but no usable frame header, or absurd dimensions
  kUnsupported,  // a coding PDF readers cannot pass through (lossless, arithmetic, 12-bit)
  kTruncated,    // no end marker: the transfer stopped early
  kUnreadable,   // the end of the file could not be read
};

struct JpegProbe {
  std::optional<JpegProblem> problem;  // set when the file cannot go into a PDF
  Text detail;
  JpegInfo info;
};

// Reads the headers up to the first scan and the file's last bytes; never the whole file.
// size is the number of bytes the stream holds.
JpegProbe ProbeJpeg(std::istream& in, std::uint64_t size);

// The same for a file of `size` bytes, in as few reads as it allows: its first 64 KiB (where
// headers are) and its last bytes, each in one read into `scratch`, kept for the next file;
// the file is read further only for headers that run past that.
JpegProbe ProbeJpegFile(const std::filesystem::path& file, std::uint64_t size,
                        std::vector<char>& scratch);

}  // namespace bf::image
