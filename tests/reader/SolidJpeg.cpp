/*
 * Builds baseline JPEG bytes for tests. SolidJpeg writes the header segments, then a scan in which
 * only the first 8x8 block of each of the three components carries a DC value; every later block
 * sends a zero difference, so the whole image decodes to one colour. BitWriter packs Huffman codes
 * into bytes, DcCode finds a category's code in the DC table, and PutDc adds the value bits.
 * WithExif places an APP1 segment, built from ExifTiff's bytes, right after the start marker of a
 * default solid JPEG.
 */
#include "tests/reader/SolidJpeg.h"

#include <algorithm>
#include <cmath>

namespace bf {

namespace {

// Gathers bits most significant first into buffer; out is held by reference, so the vector must
// outlive the writer.
struct BitWriter {
  Bytes& out;
  std::uint32_t buffer = 0;
  int count = 0;

  void Put(std::uint32_t bits, int length) {
    for (int i = length - 1; i >= 0; --i) {
      buffer = buffer << 1 | (bits >> i & 1);
      if (++count == 8) Flush();
    }
  }
  void Flush() {
    out.push_back(static_cast<std::uint8_t>(buffer));
    // A 0xFF in entropy-coded data would read as a marker, so a zero byte follows it.
    if (buffer == 0xFF) out.push_back(0);  // byte stuffing
    buffer = 0;
    count = 0;
  }
  // Pads the last partial byte with 1 bits; when count is already zero, nothing is written.
  void Finish() {
    while (count != 0) Put(1, 1);
  }
};

void Marker(Bytes& out, std::uint8_t marker, const Bytes& body) {
  out.push_back(0xFF);
  out.push_back(marker);
  // The length field counts its own two bytes, so a body can hold at most 65533 bytes; this is why
  // pad splits its bytes at 65000.
  const std::size_t length = body.size() + 2;
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
  out.insert(out.end(), body.begin(), body.end());
}

void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}

// The standard luminance DC table; the AC table holds only end-of-block.
const std::uint8_t kDcBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};

struct Code {
  std::uint32_t bits;
  int length;
};

// Walks the canonical codes: codes of one length are consecutive, and each longer length doubles
// the code. Category 0 gets 00 (length 2), and categories 1 to 5 get 010 to 110 (length 3). A
// category not in the table gets length 0, so nothing is written.
Code DcCode(int category) {
  std::uint32_t code = 0;
  int symbol = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < kDcBits[length - 1]; ++i, ++symbol, ++code) {
      if (symbol == category) return {code, length};
    }
    code <<= 1;
  }
  return {0, 0};
}

void PutDc(BitWriter& w, int diff) {
  int category = 0;
  // The category is the bit count of the magnitude: diff -5 has magnitude 101, so category 3.
  for (int a = std::abs(diff); a > 0; a >>= 1) ++category;
  const Code code = DcCode(category);
  w.Put(code.bits, code.length);
  if (category > 0) {
    // A negative diff is sent as diff + 2^category - 1: -5 becomes 2, sent as 010.
    const int value = diff < 0 ? diff + (1 << category) - 1 : diff;
    w.Put(static_cast<std::uint32_t>(value), category);
  }
}

}  // namespace

Bytes SolidJpeg(const SolidJpegOptions& o) {
  Bytes out = {0xFF, 0xD8};
  if (o.jfifUnits >= 0) {
    Bytes b = {'J', 'F', 'I', 'F', 0, 1, 1, static_cast<std::uint8_t>(o.jfifUnits)};
    Put16(b, static_cast<unsigned>(o.jfifX));
    Put16(b, static_cast<unsigned>(o.jfifY));
    b.push_back(0);
    b.push_back(0);
    Marker(out, 0xE0, b);
  }
  if (o.exifDpi > 0) {
    // Big-endian TIFF: one directory with XResolution, YResolution, ResolutionUnit = inch.
    Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
    Put32(b, 8);
    Put16(b, 3);
    // The offset from the TIFF header: 8 header bytes, 2 for the entry count, three 12-byte
    // entries and 4 for the next-directory link make 50.
    const std::uint32_t rational = 8 + 2 + 3 * 12 + 4;
    Put16(b, 0x011A), Put16(b, 5), Put32(b, 1), Put32(b, rational);
    Put16(b, 0x011B), Put16(b, 5), Put32(b, 1), Put32(b, rational);
    Put16(b, 0x0128), Put16(b, 3), Put32(b, 1), Put16(b, 2), Put16(b, 0);
    Put32(b, 0);
    Put32(b, static_cast<std::uint32_t>(o.exifDpi)), Put32(b, 1);
    Marker(out, 0xE1, b);
  }
  const auto pad = [&] {
    for (std::size_t left = o.padding; left > 0;) {
      const std::size_t n = std::min<std::size_t>(left, 65000);
      Marker(out, 0xFE, Bytes(n, 'x'));
      left -= n;
    }
  };
  if (!o.paddingAfterScan) pad();
  Bytes dqt = {0};
  dqt.resize(65, 1);  // every step 1: the DC value is kept exactly
  Marker(out, 0xDB, dqt);
  Bytes sof = {8};
  Put16(sof, static_cast<unsigned>(o.height));
  Put16(sof, static_cast<unsigned>(o.width));
  sof.push_back(3);
  for (std::uint8_t id = 1; id <= 3; ++id) sof.insert(sof.end(), {id, 0x11, 0});
  Marker(out, 0xC0, sof);
  Bytes dht = {0x00};
  for (std::uint8_t bits : kDcBits) dht.push_back(bits);
  for (std::uint8_t v = 0; v < 12; ++v) dht.push_back(v);
  dht.push_back(0x10);
  dht.push_back(1);  // one code of length 1
  dht.resize(dht.size() + 15, 0);
  dht.push_back(0x00);  // end of block
  Marker(out, 0xC4, dht);
  Marker(out, 0xDA, {3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0});

  const double r = o.r, g = o.g, b = o.b;
  const double ycc[3] = {0.299 * r + 0.587 * g + 0.114 * b,
                         -0.168736 * r - 0.331264 * g + 0.5 * b + 128,
                         0.5 * r - 0.418688 * g - 0.081312 * b + 128};
  int dc[3];
  for (int c = 0; c < 3; ++c) {
    // With every quantisation step 1, a flat block's DC coefficient is 8 times its level-shifted
    // sample: Y 100 gives 8 * (100 - 128) = -224.
    dc[c] = 8 * (static_cast<int>(std::lround(std::clamp(ycc[c], 0.0, 255.0))) - 128);
  }
  BitWriter w{out};
  // Each side is rounded up to whole blocks: 60x80 gives 8 * 10 = 80 blocks.
  const long blocks = long((o.width + 7) / 8) * ((o.height + 7) / 8);
  for (long i = 0; i < blocks; ++i) {
    for (int c = 0; c < 3; ++c) {
      // DC is coded as the difference from the previous block of the same component, so a zero
      // keeps the colour.
      PutDc(w, i == 0 ? dc[c] : 0);
      w.Put(0, 1);  // end of block
    }
  }
  w.Finish();
  if (o.paddingAfterScan) pad();
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

Bytes WithExif(const Bytes& tiff) {
  Bytes jpeg = SolidJpeg({});
  Bytes app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  // The length covers everything after the two marker bytes, the length field included.
  app1[2] = static_cast<std::uint8_t>((app1.size() - 2) >> 8);
  app1[3] = static_cast<std::uint8_t>(app1.size() - 2);
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

Bytes ExifTiff(bool big, std::uint32_t ifd, std::uint32_t rational, std::uint16_t count) {
  Bytes b;
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = 8 * (big ? bytes - 1 - i : i);
      b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  };
  b.push_back(big ? 'M' : 'I'), b.push_back(big ? 'M' : 'I');
  put(42, 2);
  put(ifd, 4);
  put(count, 2);
  put(0x011A, 2), put(5, 2), put(1, 4), put(rational, 4);
  put(0x011B, 2), put(5, 2), put(1, 4), put(rational, 4);
  put(0, 4);               // no next directory
  put(300, 4), put(1, 4);  // the rational 300/1, at offset 38: the last eight bytes
  return b;
}

}  // namespace bf
