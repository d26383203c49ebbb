#pragma once
// Byte-only pieces of reading an HTTP/1.1 response: no socket, no file, no allocation beyond
// the caller's containers, so each can be tested (and fuzzed) on its own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/Text.h"

namespace bf {

// The largest response header (status line to the empty line included) that is accepted.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// Body sizes are 32-bit signed on the caller's side: 2 GiB and more are refused.
inline constexpr std::int64_t kMaxBodyBytes = 0x7FFFFFFF;

// Offset just past the first empty line in `bytes`, or npos. A line may end in "\r\n" or in a
// bare "\n", so the end is "\r\n\r\n", "\n\n" or a mix. The search starts at `from` (so a
// caller that gathers pieces re-scans only the last three old bytes).
std::size_t FindHeaderEnd(std::string_view bytes, std::size_t from = 0);

struct StatusLine {
  int major = 0;
  int minor = 0;
  int code = 0;
};

// "HTTP/" DIGIT "." DIGIT SP 3DIGIT [SP reason]. The line holds no line end.
bool ParseStatusLine(std::string_view line, StatusLine& out);

struct HeaderField {
  std::string_view name;
  std::string_view value;  // without the white space around it
};

// The field lines between the status line and the empty line, each ending in "\r\n" or "\n".
// False for a line that is not `name ":" value` with a token name (folded lines included).
bool ParseHeaderFields(std::string_view block, std::vector<HeaderField>& out);

// ASCII comparison without regard to letter case.
bool NameEquals(std::string_view a, std::string_view b);

// A Content-Length value: plain decimal digits only, below 2 GiB.
bool ParseContentLength(std::string_view value, std::int64_t& out);

struct ContentRange {
  bool unsatisfied = false;  // "bytes */N"
  std::int64_t first = -1;
  std::int64_t last = -1;
  std::int64_t complete = -1;  // -1 for "*"
};

// "bytes FIRST-LAST/COMPLETE", "bytes FIRST-LAST/*" or "bytes */COMPLETE".
bool ParseContentRange(std::string_view value, ContentRange& out);

// What a response header says about the body that follows it.
struct ResponseHead {
  StatusLine status;
  bool hasLength = false;
  std::int64_t length = 0;
  bool chunked = false;
  bool hasRange = false;
  ContentRange range;
  Text location;                 // empty when the response names none
  Text retryAfter;               // empty when the response names none
  bool connectionClose = false;  // "Connection: close": the peer ends the connection
  bool keepAlive = false;        // "Connection: keep-alive": an HTTP/1.0 peer keeps it open
  Text lastModified;             // the validators a later conditional request sends back
  Text etag;
  Text contentEncoding;  // as sent, e.g. "gzip"; empty when the response names none
};

// Reads the whole header, its empty line included. False when it is malformed: a bad status line
// or field line, a length that is not plain decimal or too large, two different lengths,
// a transfer coding other than chunked (or any in an HTTP/1.0 answer, which has no chunked
// coding), a Content-Range that cannot be read.
bool ParseResponseHead(std::string_view header, ResponseHead& out);

// What the fields of a response say about it, the same rules for both protocols: with
// `http2`, a transfer coding is malformed (the stream frames the body) and no field speaks
// for the connection. `out.status` is kept.
bool ReadResponseFields(const std::vector<HeaderField>& fields, bool http2, ResponseHead& out);

// Whether a head is an interim answer (1xx other than 101) that a final one follows.
inline bool IsInterim(const StatusLine& status) {
  return status.code >= 100 && status.code <= 199 && status.code != 101;
}

// Decodes chunked framing piece by piece. Data spans point into the caller's input.
class ChunkedDecoder {
 public:
  enum class Status { kMore, kDone, kError };

  // Appends the body bytes found in `in` to `data` and sets `consumed` to the input used.
  // kDone: the last chunk and the trailer have ended; bytes after `consumed` are not part
  // of the body. kError: the framing is broken; nothing after it may be trusted.
  Status Feed(std::span<const std::uint8_t> in, std::vector<std::span<const std::uint8_t>>& data,
              std::size_t& consumed);

 private:
  enum class State {
    kSize,
    kSizeSpace,
    kExtension,
    kSizeLf,
    kData,
    kDataCr,
    kDataLf,
    kTrailerStart,
    kTrailerLine,
    kTrailerLf,
    kFinalLf,
    kDone,
    kError,
  };
  State m_state = State::kSize;
  std::int64_t m_remaining = 0;  // bytes left in the current chunk, or its size so far
  int m_digits = 0;
  std::size_t m_lineBytes = 0;  // bytes of the current size or trailer line
  std::size_t m_trailerBytes = 0;
};

}  // namespace bf
