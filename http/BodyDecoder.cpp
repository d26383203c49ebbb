#include "http/BodyDecoder.h"

#include <zlib.h>

#include <algorithm>

#include "http/HttpResponseParser.h"

namespace bf {

namespace {

// A page or a text compresses a few times over at most; a stream that decodes to more than a
// hundred times its size past its first megabyte is a bomb, refused before it fills the disk.
constexpr std::int64_t kFreeOutputBytes = 1024 * 1024;
constexpr std::int64_t kMaxRatio = 100;

}  // namespace

struct BodyDecoder::Stream {
  z_stream z{};
  bool ready = false;
  ~Stream() {
    if (ready) inflateEnd(&z);
  }
};

bool BodyDecoder::Knows(std::string_view coding) {
  return NameEquals(coding, "gzip") || NameEquals(coding, "x-gzip") ||
         NameEquals(coding, "deflate");
}

BodyDecoder::BodyDecoder(std::string_view coding)
    : m_stream(std::make_unique<Stream>()), m_deflate(NameEquals(coding, "deflate")) {}

BodyDecoder::~BodyDecoder() = default;

BodyDecoder::Status BodyDecoder::Feed(std::span<const std::uint8_t> in, Bytes& out,
                                      std::int64_t maxOut) {
  out.clear();
  if (in.empty()) return m_done ? Status::kDone : Status::kMore;
  if (m_done) return Status::kError;
  if (!m_started) {
    m_started = true;
    // "deflate" should carry the zlib wrapper, but some servers send the raw stream.
    int bits = 15 + 32;
    if (m_deflate && !((in[0] & 0x0F) == 8 && (in[0] >> 4) <= 7)) bits = -15;
    if (inflateInit2(&m_stream->z, bits) != Z_OK) return Status::kError;
    m_stream->ready = true;
  }
  z_stream& z = m_stream->z;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  std::uint8_t buffer[16384];
  while (z.avail_in > 0) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    const int result = inflate(&z, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return Status::kError;
    const std::size_t made = sizeof buffer - z.avail_out;
    out.insert(out.end(), buffer, buffer + made);
    if (static_cast<std::int64_t>(out.size()) > maxOut) return Status::kTooLarge;
    if (Bomb()) return Status::kError;
    if (result == Z_STREAM_END) {
      m_done = true;
      return z.avail_in == 0 ? Status::kDone : Status::kError;
    }
    if (result == Z_BUF_ERROR && made == 0) return Status::kError;
  }
  // The input is used up; output still held back inside zlib comes with the next call.
  for (;;) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    const int result = inflate(&z, Z_NO_FLUSH);
    const std::size_t made = sizeof buffer - z.avail_out;
    out.insert(out.end(), buffer, buffer + made);
    if (static_cast<std::int64_t>(out.size()) > maxOut) return Status::kTooLarge;
    if (Bomb()) return Status::kError;
    if (result == Z_STREAM_END) {
      m_done = true;
      return Status::kDone;
    }
    if (made == 0 || (result != Z_OK && result != Z_BUF_ERROR)) break;
  }
  return Status::kMore;
}

bool BodyDecoder::Bomb() const {
  const auto in = static_cast<std::int64_t>(m_stream->z.total_in);
  const auto out = static_cast<std::int64_t>(m_stream->z.total_out);
  return out > kFreeOutputBytes && out > kMaxRatio * in;
}

}  // namespace bf
