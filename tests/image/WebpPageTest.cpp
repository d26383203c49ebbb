// WebP pages made JPEG for the PDF: the size from the header, transparency laid over white,
// and files that are no page refused.
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/WebpPage.h"
#include "tests/image/TestJpegs.h"
#include "tests/support/TempDir.h"

namespace bf::image {
namespace {

// A lossless WebP of one colour: red, green, blue and alpha.
Bytes SolidWebp(int width, int height, const std::uint8_t (&rgba)[4]) {
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), rgba, rgba + 4);
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &out);
  Bytes webp(out, out + size);
  WebPFree(out);
  return webp;
}

TEST(WebpPage, BecomesAJpegOfItsSizeOverWhite) {
  TempDir dir;
  const std::uint8_t halfRed[4] = {255, 0, 0, 128};
  const Bytes webp = SolidWebp(37, 21, halfRed);
  ASSERT_FALSE(webp.empty());
  EXPECT_TRUE(LooksLikeWebp(std::string_view(reinterpret_cast<const char*>(webp.data()), 12)));
  WriteBytes(dir / "p.webp", webp);
  Text detail;
  const std::optional<JpegInfo> info = ProbeWebp(dir / "p.webp", detail);
  ASSERT_TRUE(info) << detail;
  EXPECT_EQ(info->width, 37);
  EXPECT_EQ(info->height, 21);
  const std::optional<Bytes> jpeg = WebpAsJpeg(dir / "p.webp", webp.size(), detail);
  ASSERT_TRUE(jpeg) << detail;
  const std::optional<Pixels> pixels = DecodeJpeg(*jpeg);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->width, 37);
  EXPECT_EQ(pixels->height, 21);
  // Half red over white is pink: (255, 127, 127), give or take what JPEG makes of it.
  const std::uint8_t* middle = &pixels->samples[3 * (10 * 37 + 18)];
  EXPECT_NEAR(middle[0], 255, 4);
  EXPECT_NEAR(middle[1], 127, 4);
  EXPECT_NEAR(middle[2], 127, 4);
}

TEST(WebpPage, FilesThatAreNoPageAreRefused) {
  TempDir dir;
  const std::uint8_t grey[4] = {90, 90, 90, 255};
  Bytes cut = SolidWebp(64, 64, grey);
  const std::size_t whole = cut.size();
  cut.resize(whole / 2);
  Bytes garbage = {'R', 'I', 'F', 'F', 0x20, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '};
  garbage.resize(64, 0xAB);
  const struct {
    const char* what;
    Bytes bytes;
    std::uint64_t size;
  } cases[] = {
      {"cut short", cut, cut.size()},
      {"no image after the header", garbage, garbage.size()},
      {"changed since it was probed", SolidWebp(8, 8, grey), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(dir / "p.webp", c.bytes);
    Text detail;
    EXPECT_FALSE(WebpAsJpeg(dir / "p.webp", c.size, detail));
    EXPECT_FALSE(detail.empty());
  }
  Text detail;
  WriteBytes(dir / "p.webp", garbage);
  EXPECT_FALSE(ProbeWebp(dir / "p.webp", detail));
}

}  // namespace
}  // namespace bf::image
