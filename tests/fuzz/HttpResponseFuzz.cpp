// libFuzzer target for the byte-only response readers. Beyond "no crash", it checks that the
// answer does not depend on how the bytes were cut into pieces, as they are on the wire.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "http/HttpResponseParser.h"

using namespace bf;

namespace {

struct Decoded {
  ChunkedDecoder::Status status = ChunkedDecoder::Status::kMore;
  std::vector<std::uint8_t> body;
  std::size_t consumed = 0;  // input bytes used up to the end of the framing
};

// Feeds `in` in pieces of the given sizes (cycled); stops at the first final status.
Decoded Decode(std::span<const std::uint8_t> in, std::span<const std::uint8_t> cuts) {
  Decoded out;
  ChunkedDecoder decoder;
  std::vector<std::span<const std::uint8_t>> spans;
  std::size_t at = 0;
  for (std::size_t k = 0; at < in.size(); ++k) {
    std::size_t size = cuts.empty() ? in.size() : cuts[k % cuts.size()] % 17 + 1;
    size = std::min(size, in.size() - at);
    spans.clear();
    std::size_t consumed = 0;
    out.status = decoder.Feed(in.subspan(at, size), spans, consumed);
    if (consumed > size) std::abort();
    for (const auto& s : spans) out.body.insert(out.body.end(), s.begin(), s.end());
    at += consumed;
    if (out.status != ChunkedDecoder::Status::kMore) break;
    if (consumed != size) std::abort();  // more wanted, yet input left unused
  }
  out.consumed = at;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first bytes choose how the rest is cut into pieces.
  const std::size_t cutCount = data[0] % 8;
  if (size < 1 + cutCount) return 0;
  const std::span<const std::uint8_t> cuts(data + 1, cutCount);
  const std::span<const std::uint8_t> input(data + 1 + cutCount, size - 1 - cutCount);
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());

  // The end of the header is found the same way when searched in steps.
  const std::size_t end = FindHeaderEnd(text);
  if (end != std::string_view::npos) {
    // The empty line: "\n\n" or "\n\r\n" (CRLF or bare LF before it).
    if (end < 2 || end > text.size()) std::abort();
    if (text.substr(end - 2, 2) != "\n\n" && (end < 3 || text.substr(end - 3, 3) != "\n\r\n")) {
      std::abort();
    }
    std::size_t from = 0;
    std::size_t stepped = std::string_view::npos;
    for (std::size_t seen = 0; seen < text.size() && stepped == std::string_view::npos;) {
      seen = std::min(text.size(), seen + 7);
      stepped = FindHeaderEnd(text.substr(0, seen), from);
      from = seen < 3 ? 0 : seen - 3;
    }
    if (stepped != end) std::abort();

    ResponseHead head;
    if (ParseResponseHead(text.substr(0, end), head)) {
      if (head.hasLength && (head.length < 0 || head.length > kMaxBodyBytes)) std::abort();
      if (head.chunked && head.hasLength) std::abort();
      // Line ends never reach a value the exchange acts on.
      for (const Text* value : {&head.location, &head.retryAfter, &head.etag,
                                &head.lastModified, &head.contentEncoding}) {
        if (value->find_first_of("\r\n") != Text::npos) std::abort();
      }
    }
  }

  // Chunked decoding gives the same body, status and framing end however it is cut.
  const Decoded whole = Decode(input, {});
  const Decoded pieces = Decode(input, cuts);
  if (whole.status != pieces.status) std::abort();
  if (whole.status != ChunkedDecoder::Status::kError &&
      (whole.body != pieces.body || whole.consumed != pieces.consumed)) {
    std::abort();
  }
  return 0;
}
