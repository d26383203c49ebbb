// The JPEG check a page passes before a PDF carries it unchanged: what it refuses, and the
// density it reads.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "image/JpegProbe.h"
#include "tests/reader/SolidJpeg.h"
#include "tests/support/TempDir.h"

namespace bf::image {
namespace {

// Wraps the bytes in an in-memory stream and passes their count as the length, so the probe reads
// exactly what the case holds, which makes it the whole-stream reference for ProbeJpegFile below.
JpegProbe Probe(const Bytes& bytes) {
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  return ProbeJpeg(in, bytes.size());
}

// The probe of a file from its first and last bytes says what the probe of the whole stream
// says, headers longer than what it reads first included.
TEST(JpegProbeFile, SaysWhatTheWholeFileSays) {
  TempDir dir;
  // The same scratch vector goes to every ProbeJpegFile call, so each case runs with whatever size
  // the earlier cases left it.
  std::vector<char> scratch;
  // Builds a solid test JPEG with `padding` bytes after the scan when `after` is true, otherwise
  // ahead of it, plus an EXIF density of `dpi` (0 for none); the 100 KiB before-scan case is the
  // one whose headers pass the first read.
  const auto page = [](std::size_t padding, bool after, int dpi) {
    SolidJpegOptions options;
    options.padding = padding;
    options.paddingAfterScan = after;
    options.exifDpi = dpi;
    return SolidJpeg(options);
  };
  Bytes cut = page(200 * 1024, true, 0);
  // Dropping the last two bytes leaves a file whose tail no longer ends as the encoder wrote it,
  // so the probe from the file's ends has to agree with the whole-stream probe on a cut file too.
  cut.resize(cut.size() - 2);
  const std::string html = "<html>not found</html>";
  const std::pair<const char*, Bytes> cases[] = {
      {"small", page(0, false, 300)},
      {"headers past the first read", page(100 * 1024, false, 300)},
      {"a large scan", page(200 * 1024, true, 150)},
      {"cut short", cut},
      {"no JPEG", Bytes(html.begin(), html.end())},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    // The temporary ofstream truncates p.jpg and is flushed and closed at the end of this
    // statement, before the probes below read the file back.
    std::ofstream(dir / "p.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const JpegProbe whole = Probe(bytes);
    const JpegProbe file = ProbeJpegFile(dir / "p.jpg", bytes.size(), scratch);
    // Only the problem, width and horizontal density are compared, and they must match even when
    // both report the same problem.
    EXPECT_EQ(file.problem, whole.problem) << file.detail;
    EXPECT_EQ(file.info.width, whole.info.width);
    EXPECT_EQ(file.info.dpiX, whole.info.dpiX);
  }
}

// Rewrites the marker code after the first 0xFF followed by `from` and stops there; if no such
// pair exists, the copy comes back unchanged.
Bytes WithMarker(Bytes jpeg, std::uint8_t from, std::uint8_t to) {
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == from) {
      jpeg[i + 1] = to;
      break;
    }
  }
  return jpeg;
}

TEST(JpegProbe, TellsWhatAPdfCanCarry) {
  SolidJpegOptions o;
  o.width = 123;
  o.height = 45;
  const Bytes good = SolidJpeg(o);
  // Keeping the first half cuts inside the entropy-coded data, while the 30-byte copy below stops
  // inside the header segments.
  Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  Bytes headerOnly(good.begin(), good.begin() + 30);
  Bytes padded = good;
  // Zero bytes after the image's end must still count as a whole JPEG.
  padded.insert(padded.end(), 100, 0);
  Bytes zeroWidth = good;
  for (std::size_t i = 0; i + 8 < zeroWidth.size(); ++i) {
    // In an SOF0 segment, byte i+4 is the sample precision and bytes i+7 and i+8 are the
    // big-endian width, so zeroing them gives width 0, and the twelveBit loop below sets precision
    // to 12.
    if (zeroWidth[i] == 0xFF && zeroWidth[i + 1] == 0xC0) zeroWidth[i + 7] = zeroWidth[i + 8] = 0;
  }
  Bytes twelveBit = good;
  for (std::size_t i = 0; i + 4 < twelveBit.size(); ++i) {
    if (twelveBit[i] == 0xFF && twelveBit[i + 1] == 0xC0) twelveBit[i + 4] = 12;
  }
  Bytes noFrame = good;
  noFrame = WithMarker(noFrame, 0xC0, 0xE5);  // the frame header turned into an APP segment

  struct Case {
    const char* what;
    Bytes bytes;
    std::optional<JpegProblem> problem;
  } cases[] = {
      {"baseline", good, std::nullopt},
      {"progressive", WithMarker(good, 0xC0, 0xC2), std::nullopt},
      {"zero padding after the end", padded, std::nullopt},
      {"empty", {}, JpegProblem::kEmpty},
      {"png", TextToBytes("\x89PNG\r\n\x1A\n\0\0\0\rIHDR"), JpegProblem::kNotJpeg},
      {"webp", TextToBytes("RIFF\x10\0\0\0WEBPVP8 "), JpegProblem::kNotJpeg},
      {"html error page", TextToBytes("<html><body>404 Not Found</body></html>"),
       JpegProblem::kNotJpeg},
      {"cut in the image data", truncated, JpegProblem::kTruncated},
      {"cut in the headers", headerOnly, JpegProblem::kTruncated},
      {"zero width", zeroWidth, JpegProblem::kBroken},
      {"no frame header", noFrame, JpegProblem::kBroken},
      {"lossless", WithMarker(good, 0xC0, 0xC3), JpegProblem::kUnsupported},
      {"arithmetic coding", WithMarker(good, 0xC0, 0xC9), JpegProblem::kUnsupported},
      {"12-bit samples", twelveBit, JpegProblem::kUnsupported},
  };
  // A nullopt problem means the probe must accept the bytes; any other value must match exactly.
  for (const Case& c : cases) {
    const JpegProbe probe = Probe(c.bytes);
    EXPECT_EQ(probe.problem, c.problem) << c.what << ": " << probe.detail;
  }
  const JpegProbe probe = Probe(good);
  EXPECT_EQ(probe.info.width, 123);
  EXPECT_EQ(probe.info.height, 45);
  // SolidJpeg's defaults are read back as 123 by 45 with three components.
  EXPECT_EQ(probe.info.components, 3);
}

// A dpi of 0 means no density was found: JFIF units 1 are taken as they stand, units 2 are dots
// per cm scaled by 2.54 (100 becomes 254), and aspect-only or 1-by-1 values leave EXIF to decide.
TEST(JpegProbe, ReadsDensityFromJfifThenExif) {
  struct Case {
    const char* what;
    int jfifUnits, jfifX, jfifY, exifDpi;
    double dpiX, dpiY;
  } cases[] = {
      {"none", -1, 0, 0, 0, 0, 0},
      {"jfif dots per inch", 1, 300, 150, 0, 300, 150},
      {"jfif dots per cm", 2, 100, 100, 0, 254, 254},
      {"jfif aspect ratio only", 0, 1, 1, 0, 0, 0},
      {"jfif junk density", 1, 1, 1, 0, 0, 0},
      {"exif", -1, 0, 0, 200, 200, 200},
      {"exif after an aspect-only jfif", 0, 1, 1, 600, 600, 600},
      {"jfif wins over exif", 1, 96, 96, 600, 96, 96},
  };
  for (const Case& c : cases) {
    SolidJpegOptions o;
    o.jfifUnits = c.jfifUnits;
    o.jfifX = c.jfifX;
    o.jfifY = c.jfifY;
    o.exifDpi = c.exifDpi;
    const JpegProbe probe = Probe(SolidJpeg(o));
    // Any problem makes the density checks meaningless, so the case stops there.
    ASSERT_FALSE(probe.problem) << c.what << ": " << probe.detail;
    EXPECT_DOUBLE_EQ(probe.info.dpiX, c.dpiX) << c.what;
    EXPECT_DOUBLE_EQ(probe.info.dpiY, c.dpiY) << c.what;
  }
}

// Offsets near 2^32 wrapped the bounds checks and read far outside the segment. Each is a
// corrupt header: the page stays out of the PDF like any other broken JPEG.
TEST(JpegProbe, ExifOffsetsOutsideTheSegmentMakeABrokenJpeg) {
  // By the case names, the sound TIFF block ends at byte 46: an 8-byte rational at 38 fills bytes
  // 38 to 45, at 39 it needs byte 46, and a directory at 46 starts at the end; 0xFFFFFFF9 plus 8
  // is 1 in 32-bit arithmetic, so only a check that cannot wrap refuses it.
  struct Case {
    const char* what;
    Bytes tiff;
    std::optional<JpegProblem> problem;
  } cases[] = {
      {"sound, big endian", ExifTiff(true, 8, 38), std::nullopt},
      {"sound, little endian", ExifTiff(false, 8, 38), std::nullopt},
      {"directory offset 0xFFFFFFFE", ExifTiff(true, 0xFFFFFFFE, 38), JpegProblem::kBroken},
      {"directory offset 0xFFFFFFFE, little endian", ExifTiff(false, 0xFFFFFFFE, 38),
       JpegProblem::kBroken},
      {"directory offset 0xFFFFFFFF", ExifTiff(true, 0xFFFFFFFF, 38), JpegProblem::kBroken},
      {"directory just past the end", ExifTiff(true, 46, 38), JpegProblem::kBroken},
      {"entry count runs past the end", ExifTiff(true, 8, 38, 0xFFFF), JpegProblem::kBroken},
      {"rational offset 0xFFFFFFF9", ExifTiff(true, 8, 0xFFFFFFF9), JpegProblem::kBroken},
      {"rational offset 0xFFFFFFF9, little endian", ExifTiff(false, 8, 0xFFFFFFF9),
       JpegProblem::kBroken},
      {"rational one byte short", ExifTiff(true, 8, 39), JpegProblem::kBroken},
  };
  for (const Case& c : cases) {
    const JpegProbe probe = Probe(WithExif(c.tiff));
    EXPECT_EQ(probe.problem, c.problem) << c.what << ": " << probe.detail;
  }
  // The sound little-endian block carries a density of 300 dpi.
  EXPECT_DOUBLE_EQ(Probe(WithExif(ExifTiff(false, 8, 38))).info.dpiX, 300);
}

}  // namespace
}  // namespace bf::image
