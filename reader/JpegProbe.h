#pragma once
// Checks, from its markers alone, that a page file is a JPEG a PDF can carry as it is, and
// reads what the PDF page needs: pixel size, colour components and density.

#include <cstdint>
#include <istream>
#include <optional>

#include "reader/Reader.h"

namespace bf::reader {

struct JpegInfo {
  int width = 0;
  int height = 0;
  int components = 0;          // 1 grey, 3 colour, 4 CMYK
  bool adobeCmyk = false;      // CMYK written by Adobe software: stored inverted
  double dpiX = 0, dpiY = 0;   // 0 when the file names no usable density
};

struct JpegProbe {
  std::optional<PageProblem> problem;  // set when the file cannot go into a PDF
  Text detail;
  JpegInfo info;
};

// Reads the headers up to the first scan and the file's last bytes; never the whole file.
// size is the number of bytes the stream holds.
JpegProbe ProbeJpeg(std::istream& in, std::uint64_t size);

}  // namespace bf::reader
