/*
 * Checks from its markers alone that a file is an 8-bit baseline, extended or progressive JPEG
 * with 1, 3 or 4 components, and reads its size, component count, Adobe flag and density.
 * ProbeJpeg walks the segments from the start marker to the first start-of-scan. It reads only
 * JFIF, EXIF, Adobe and frame segments and seeks past the rest. It then requires the last bytes,
 * less trailing zeros, to be an end marker. ProbeJpegFile keeps the file's first 64 KiB and last
 * 256 bytes in a reused buffer and runs ProbeJpeg over them through HeadAndTail. It rereads the
 * real file only when the headers run into the bytes it left out.
 */
#include "image/JpegProbe.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <streambuf>
#include <string>
#include <vector>

namespace bf::image {

namespace {

// Densities outside this range are taken for junk (some encoders write 1 dpi).
constexpr double kMinDpi = 20;
constexpr double kMaxDpi = 10000;
// Above this a frame header is taken for corrupt rather than a real page.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 29;

// A probe carrying only a problem: its info stays all zero.
JpegProbe Problem(JpegProblem problem, Text detail) {
  JpegProbe probe;
  probe.problem = problem;
  probe.detail = std::move(detail);
  return probe;
}

// JPEG segments are always big-endian; an EXIF block names its own order.
unsigned Get16(const std::uint8_t* p, bool bigEndian) {
  return bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
}

std::uint32_t Get32(const std::uint8_t* p, bool bigEndian) {
  return bigEndian ? (std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3])
                   : (std::uint32_t{p[3]} << 24 | p[2] << 16 | p[1] << 8 | p[0]);
}

// For example, 1 gives 0 and 300 stays 300.
double SaneDpi(double dpi) { return dpi >= kMinDpi && dpi <= kMaxDpi ? dpi : 0; }

// Layout after the five-byte signature: unit byte at 7, then X and Y densities as 16-bit values.
// Unit 2 is per centimetre, so 118 becomes 299.72 dpi. Both axes must be usable or neither is set.
// An earlier density (dpiX already set) is kept.
void ReadJfifDensity(const std::vector<std::uint8_t>& s, JpegInfo& info) {
  if (s.size() < 12 || std::string(s.begin(), s.begin() + 5) != std::string("JFIF\0", 5)) return;
  const int units = s[7];
  const double x = Get16(&s[8], true), y = Get16(&s[10], true);
  const double perInch = units == 1 ? 1.0 : units == 2 ? 2.54 : 0.0;  // 0: aspect ratio only
  if (perInch == 0 || info.dpiX > 0) return;
  const double dx = SaneDpi(x * perInch), dy = SaneDpi(y * perInch);
  if (dx > 0 && dy > 0) info.dpiX = dx, info.dpiY = dy;
}

// Whether `length` bytes from `offset` lie inside a block of `size` bytes. Compared by
// subtraction: offsets come from the file and may be anything up to 2^32 - 1.
bool Inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // Checking offset first keeps size - offset from wrapping. For example, offset 10, length 8,
  // size 14 gives 8 <= 4, false.
  return offset <= size && length <= size - offset;
}

// XResolution, YResolution and ResolutionUnit from the first image directory. False when the
// directory or a value it points to lies outside the segment: the header is corrupt.
bool ReadExifDensity(const std::vector<std::uint8_t>& s, JpegInfo& info) {
  if (s.size() < 14 || std::string(s.begin(), s.begin() + 6) != std::string("Exif\0\0", 6)) {
    return true;
  }
  // Offsets inside the EXIF block count from the byte-order mark, six bytes in. The size check
  // above leaves at least the 8 header bytes that hold the first directory's offset.
  const std::uint8_t* tiff = s.data() + 6;
  const std::size_t n = s.size() - 6;
  bool big;
  if (tiff[0] == 'M' && tiff[1] == 'M')
    big = true;
  else if (tiff[0] == 'I' && tiff[1] == 'I')
    big = false;
  else
    return true;
  const std::uint64_t ifd = Get32(tiff + 4, big);
  // The count and then all 12-byte entries are bounds-checked before the loop, so no entry read
  // below can leave the segment.
  if (!Inside(ifd, 2, n)) return false;
  const unsigned count = Get16(tiff + ifd, big);
  if (!Inside(ifd + 2, std::uint64_t{count} * 12, n)) return false;
  double x = 0, y = 0;
  unsigned unit = 2;  // inches unless said otherwise
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t e = static_cast<std::size_t>(ifd + 2 + std::uint64_t{i} * 12);
    const unsigned tag = Get16(tiff + e, big), type = Get16(tiff + e + 2, big);
    // Type 5 values are two 32-bit numbers stored at the offset in the entry. Type 3 is held
    // inline in the entry's value field. A zero denominator leaves that axis at 0, which later
    // yields no density.
    if ((tag == 0x011A || tag == 0x011B) && type == 5) {
      const std::uint64_t at = Get32(tiff + e + 8, big);
      if (!Inside(at, 8, n)) return false;
      const std::uint32_t num = Get32(tiff + at, big), den = Get32(tiff + at + 4, big);
      if (den == 0) continue;
      (tag == 0x011A ? x : y) = static_cast<double>(num) / den;
    } else if (tag == 0x0128 && type == 3) {
      unit = Get16(tiff + e + 8, big);
    }
  }
  // Units other than 2 and 3 give 0, and nothing is set.
  const double perInch = unit == 2 ? 1.0 : unit == 3 ? 2.54 : 0.0;
  if (perInch == 0 || info.dpiX > 0) return true;  // a JFIF density wins
  const double dx = SaneDpi(x * perInch), dy = SaneDpi(y * perInch);
  if (dx > 0 && dy > 0) info.dpiX = dx, info.dpiY = dy;
  return true;
}

}  // namespace

JpegProbe ProbeJpeg(std::istream& in, std::uint64_t size) {
  if (size == 0) return Problem(JpegProblem::kEmpty, "empty file");
  std::array<std::uint8_t, 4> head{};
  in.read(reinterpret_cast<char*>(head.data()), 2);
  if (!in || head[0] != 0xFF || head[1] != 0xD8) {
    return Problem(JpegProblem::kNotJpeg, "no JPEG start marker");
  }

  JpegProbe probe;
  JpegInfo& info = probe.info;
  bool haveFrame = false;
  bool adobe = false;
  std::vector<std::uint8_t> segment;
  for (;;) {
    // Every segment must begin with 0xFF; any run of extra 0xFF before the marker code is skipped.
    int c = in.get();
    if (c != 0xFF) {
      if (c == EOF) return Problem(JpegProblem::kTruncated, "file ends inside the headers");
      return Problem(JpegProblem::kBroken, "garbage between header segments");
    }
    while (c == 0xFF) c = in.get();  // fill bytes
    if (c == EOF) return Problem(JpegProblem::kTruncated, "file ends inside the headers");
    const int marker = c;
    // These markers stand alone, with no length field.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9) return Problem(JpegProblem::kBroken, "end marker before any scan");
    in.read(reinterpret_cast<char*>(head.data()), 2);
    if (!in) return Problem(JpegProblem::kTruncated, "file ends inside the headers");
    // The length counts its own two bytes, so the payload is length - 2.
    const unsigned length = Get16(head.data(), true);
    if (length < 2) return Problem(JpegProblem::kBroken, "bad segment length");
    // The scan's payload is never read: everything needed lies before it.
    if (marker == 0xDA) break;  // start of scan: the headers are over

    // The frame markers are 0xC0 to 0xCF except 0xC4, 0xC8 and 0xCC. Other segments are skipped by
    // seeking. A seek past the end surfaces at the next read as truncation.
    const bool wanted =
        marker == 0xE0 || marker == 0xE1 || marker == 0xEE ||
        (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC);
    if (!wanted) {
      in.seekg(length - 2, std::ios::cur);
      continue;
    }
    // One buffer, resized for each wanted segment in turn.
    segment.resize(length - 2);
    in.read(reinterpret_cast<char*>(segment.data()), static_cast<std::streamsize>(segment.size()));
    if (!in) return Problem(JpegProblem::kTruncated, "file ends inside the headers");

    if (marker == 0xE0) {
      ReadJfifDensity(segment, info);
    } else if (marker == 0xE1) {
      if (!ReadExifDensity(segment, info)) {
        return Problem(JpegProblem::kBroken, "EXIF offset outside its segment");
      }
    } else if (marker == 0xEE) {
      adobe = segment.size() >= 5 && std::string(segment.begin(), segment.begin() + 5) == "Adobe";
    } else {
      // Only the first frame header counts; later ones are read and ignored.
      if (haveFrame) continue;
      // Only 0xC0, 0xC1 and 0xC2 pass; every other frame marker is refused as unsupported.
      if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2) {
        return Problem(JpegProblem::kUnsupported,
                       marker == 0xC3 ? "lossless JPEG" : "JPEG coding PDF readers do not decode");
      }
      // Precision byte, 16-bit height, 16-bit width, component count.
      if (segment.size() < 6) return Problem(JpegProblem::kBroken, "short frame header");
      if (segment[0] != 8) return Problem(JpegProblem::kUnsupported, "not 8 bits per sample");
      info.height = static_cast<int>(Get16(&segment[1], true));
      info.width = static_cast<int>(Get16(&segment[3], true));
      info.components = segment[5];
      // 2^29 is 536,870,912 pixels, so 30000x20000 is refused; a zero height is refused too.
      if (info.width == 0 || info.height == 0 ||
          std::uint64_t(info.width) * std::uint64_t(info.height) > kMaxPixels) {
        return Problem(JpegProblem::kBroken, "frame header with unusable size " +
                                                 std::to_string(info.width) + "x" +
                                                 std::to_string(info.height));
      }
      if (info.components != 1 && info.components != 3 && info.components != 4) {
        return Problem(JpegProblem::kUnsupported,
                       std::to_string(info.components) + " colour components");
      }
      haveFrame = true;
    }
  }
  if (!haveFrame) return Problem(JpegProblem::kBroken, "no frame header before the scan");
  info.adobeCmyk = adobe && info.components == 4;

  // The image data must run to an end marker; some encoders pad after it with zeros.
  const std::uint64_t tailSize = std::min<std::uint64_t>(size, 256);
  std::vector<std::uint8_t> tail(tailSize);
  in.clear();
  in.seekg(static_cast<std::streamoff>(size - tailSize), std::ios::beg);
  in.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(tailSize));
  if (!in) return Problem(JpegProblem::kUnreadable, "could not read the end of the file");
  std::size_t end = tail.size();
  while (end > 0 && tail[end - 1] == 0x00) --end;
  if (end < 2 || tail[end - 2] != 0xFF || tail[end - 1] != 0xD9) {
    return Problem(JpegProblem::kTruncated, "no end marker: the file was cut short");
  }
  return probe;
}

namespace {

// A file's first bytes and last bytes held in memory, read as the file would be; what lies
// between them reads as its end.
class HeadAndTail : public std::streambuf {
 public:
  // Neither buffer is owned. When the whole file fits in the head, `tail` points at the head's
  // last bytes and the head serves every position.
  HeadAndTail(char* head, std::size_t headSize, char* tail, std::size_t tailSize,
              std::uint64_t size)
      : m_head(head), m_headSize(headSize), m_tail(tail), m_tailSize(tailSize), m_size(size) {
    SetAt(0);
  }

 protected:
  // Called when the current piece is used up. A read running from the head into the unheld middle
  // ends there, so ProbeJpeg reports truncation.
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const std::uint64_t at = Position();
    return SetAt(at) ? traits_type::to_int_type(*gptr()) : traits_type::eof();
  }
  // The openmode is ignored: the buffer is read-only.
  pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode) override {
    const auto base = static_cast<off_type>(way == std::ios_base::beg   ? 0
                                            : way == std::ios_base::end ? m_size
                                                                        : Position());
    return seekpos(pos_type(base + offset), std::ios_base::in);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode) override {
    const off_type at = position;
    // Position `size` itself is allowed and leaves an empty get area.
    if (at < 0 || static_cast<std::uint64_t>(at) > m_size) return pos_type(off_type(-1));
    SetAt(static_cast<std::uint64_t>(at));
    return position;
  }

 private:
  // m_base is the file offset of eback(), so this is the absolute read position.
  std::uint64_t Position() const { return m_base + static_cast<std::uint64_t>(gptr() - eback()); }

  // The get area at `at`; false (an empty one) where nothing is held.
  bool SetAt(std::uint64_t at) {
    // The head wins where the two pieces overlap. An unheld position keeps m_base = at with an
    // empty get area, so Position still reports it and a later seek can leave it. For example,
    // with size 100000 the tail starts at 99744, and 70000 yields end of file.
    const std::uint64_t tailStart = m_size - m_tailSize;
    if (at < m_headSize) {
      m_base = 0;
      setg(m_head, m_head + at, m_head + m_headSize);
      return true;
    }
    if (at >= tailStart && at < m_size) {
      m_base = tailStart;
      setg(m_tail, m_tail + (at - tailStart), m_tail + m_tailSize);
      return true;
    }
    m_base = at;
    setg(m_head, m_head, m_head);
    return false;
  }

  char* m_head;
  std::size_t m_headSize;
  char* m_tail;
  std::size_t m_tailSize;
  std::uint64_t m_size;
  std::uint64_t m_base = 0;
};

constexpr std::size_t kHeadBytes = 64 * 1024;
// The same 256 bytes ProbeJpeg's end check reads, so that check always finds them held.
constexpr std::size_t kTailBytes = 256;

}  // namespace

JpegProbe ProbeJpegFile(const std::filesystem::path& file, std::uint64_t size,
                        std::vector<char>& scratch) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Problem(JpegProblem::kUnreadable, "cannot open the file");
  const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeadBytes));
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(size, kTailBytes));
  // The buffer only grows, and is reused for the next file.
  if (scratch.size() < head + tail) scratch.resize(head + tail);
  in.read(scratch.data(), static_cast<std::streamsize>(head));
  if (static_cast<std::size_t>(in.gcount()) != head) {
    return Problem(JpegProblem::kUnreadable, "could not read the file");
  }
  if (size > head) {
    in.seekg(static_cast<std::streamoff>(size - tail));
    in.read(scratch.data() + head, static_cast<std::streamsize>(tail));
    if (static_cast<std::size_t>(in.gcount()) != tail) {
      return Problem(JpegProblem::kUnreadable, "could not read the end of the file");
    }
  }
  // When the file fits in the head, the tail is the head's last `tail` bytes.
  char* tailBytes = size > head ? scratch.data() + head : scratch.data() + head - tail;
  HeadAndTail view(scratch.data(), head, tailBytes, tail, size);
  std::istream held(&view);
  JpegProbe probe = ProbeJpeg(held, size);
  // Headers longer than what was read (a large colour profile, a thumbnail): from the file.
  if (probe.problem == JpegProblem::kTruncated && size > head &&
      probe.detail != "no end marker: the file was cut short") {
    // The whole walk is repeated on the real file; a file that is truly cut short gets the same
    // answer again.
    in.clear();
    in.seekg(0);
    probe = ProbeJpeg(in, size);
  }
  return probe;
}

}  // namespace bf::image
