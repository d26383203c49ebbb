// libFuzzer target for the JPEG check a PDF page passes. Beyond "no crash and no read outside
// the input", a page it lets into the PDF must have sizes and a density a PDF page can take.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "image/JpegProbe.h"

using namespace bf::image;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const JpegProbe probe = ProbeJpeg(in, size);
  if (probe.problem) return 0;
  const JpegInfo& info = probe.info;
  const bool sane = info.width > 0 && info.height > 0 &&
                    (info.components == 1 || info.components == 3 || info.components == 4) &&
                    (info.dpiX == 0) == (info.dpiY == 0) &&
                    (info.dpiX == 0 || (info.dpiX >= 20 && info.dpiX <= 10000)) &&
                    (info.dpiY == 0 || (info.dpiY >= 20 && info.dpiY <= 10000)) &&
                    (!info.adobeCmyk || info.components == 4);
  if (!sane) std::abort();
  return 0;
}
