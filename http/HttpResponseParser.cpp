/*
 * Parses HTTP/1.x response heads and decodes chunked bodies. A head's bytes, bounded by
 * FindHeaderEnd, go through ParseResponseHead, which splits off the status line, turns the field
 * lines into name and value pairs with ParseHeaderFields and reads the fields that matter with
 * ReadResponseFields; an HTTP/2 caller hands its fields to ReadResponseFields directly. Any
 * malformed part fails the whole parse and leaves the output as it was. ChunkedDecoder is a
 * byte-by-byte state machine that keeps its state between Feed calls, so a body can arrive in
 * pieces of any size.
 */
#include "http/HttpResponseParser.h"

#include <algorithm>

namespace bf {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// RFC 9110 token characters, the only ones a field name may hold.
bool IsTokenChar(char c) {
  if (IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Only spaces and tabs go, the white space HTTP allows around field values.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Plain decimal digits, at most `limit`.
bool ParseDecimal(std::string_view text, std::int64_t limit, std::int64_t& out) {
  // No sign, no spaces and no empty text. Checking the limit after every digit stops before the
  // value can overflow, as long as ten times the limit plus nine fits in 64 bits, as it does for
  // 2^53; `out` is left alone on failure.
  if (text.empty()) return false;
  std::int64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
    if (value > limit) return false;
  }
  out = value;
  return true;
}

int HexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a byte that is no hex digit, which the chunk size reader takes as the end of the
  // size.
  return -1;
}

// Generous bounds for framing lines we skip over, so a peer cannot keep us reading them.
constexpr std::size_t kMaxChunkLineBytes = 4096;
// All trailer lines of one body together get the same bound as a whole head.
constexpr std::size_t kMaxTrailerBytes = kMaxHeaderBytes;

// Calls `take` with each comma-separated token of a field value, white space trimmed.
template <typename Take>
void ForEachToken(std::string_view value, Take take) {
  // Empty tokens, as in "close,,keep-alive", are skipped; quotes are not honored, so a comma
  // inside them still splits.
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    const std::string_view token = Trim(value.substr(0, comma));
    if (!token.empty()) take(token);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

// Takes the first line off `text`: it ends in "\n", as HTTP/1.1 readers take it, with the "\r"
// before it, when there is one, dropped.
bool NextLine(std::string_view& text, std::string_view& line) {
  const std::size_t end = text.find('\n');
  // A line without its "\n" yet is not taken and `text` stays as it was: false means incomplete,
  // not malformed.
  if (end == std::string_view::npos) return false;
  line = text.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  text.remove_prefix(end + 1);
  return true;
}

}  // namespace

// Returns the offset just past the empty line, where the body starts: "HTTP/1.1 200
// OK\r\n\r\nbody" gives 19. A "\n\r" without a "\n" after it is no end.
std::size_t FindHeaderEnd(std::string_view bytes, std::size_t from) {
  // The empty line: a line end ("\n", "\r\n") right after another one.
  for (std::size_t at = bytes.find('\n', from); at != std::string_view::npos;
       at = bytes.find('\n', at + 1)) {
    if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return at + 2;
    if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') return at + 3;
  }
  return std::string_view::npos;
}

bool ParseStatusLine(std::string_view line, StatusLine& out) {
  // "HTTP/1.1 200" is the shortest acceptable line.
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/") return false;
  // The length test above makes indexes 5 to 11 safe; versions have one digit each, so "HTTP/10.0"
  // fails at index 6.
  if (!IsDigit(line[5]) || line[6] != '.' || !IsDigit(line[7]) || line[8] != ' ') return false;
  if (!IsDigit(line[9]) || !IsDigit(line[10]) || !IsDigit(line[11])) return false;
  // After the code only a space, leading any reason phrase, may follow; "HTTP/1.1 2000" fails.
  if (line.size() > 12 && line[12] != ' ') return false;
  // The reason phrase may hold no CR, LF or zero byte.
  for (char c : line) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  out.major = line[5] - '0';
  out.minor = line[7] - '0';
  out.code = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  return true;
}

// Every line must end in "\n", so a block that is not empty must end with one. An obsolete folded
// line fails: it starts with white space, which no name may hold, or has no colon at all.
bool ParseHeaderFields(std::string_view block, std::vector<HeaderField>& out) {
  out.clear();
  while (!block.empty()) {
    std::string_view line;
    if (!NextLine(block, line)) return false;
    const std::size_t colon = line.find(':');
    // A colon at 0 means an empty name.
    if (colon == 0 || colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return false;
    const std::string_view value = Trim(line.substr(colon + 1));
    // A bare CR or LF inside a line could be read as a line end by someone else.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
    out.push_back({name, value});
  }
  return true;
}

// Case is folded for ASCII letters only; other bytes must match exactly.
bool NameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool ParseContentLength(std::string_view value, std::int64_t& out) {
  // A length above kMaxBodyBytes is refused as malformed, not clamped.
  return ParseDecimal(value, kMaxBodyBytes, out);
}

bool ParseContentRange(std::string_view value, ContentRange& out) {
  if (value.size() < 6 || !NameEquals(value.substr(0, 6), "bytes ")) return false;
  value.remove_prefix(6);
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view span = value.substr(0, slash);
  const std::string_view complete = value.substr(slash + 1);
  // Offsets may describe a file larger than we take; they only have to be numbers.
  constexpr std::int64_t kLimit = std::int64_t{1} << 53;
  // Built apart so that `out` is untouched on failure.
  ContentRange range;
  if (complete == "*") {
    range.complete = -1;
  } else if (!ParseDecimal(complete, kLimit, range.complete)) {
    return false;
  }
  if (span == "*") {
    // An unsatisfied range must state the full length.
    if (range.complete < 0) return false;
    range.unsatisfied = true;
  } else {
    const std::size_t dash = span.find('-');
    if (dash == std::string_view::npos) return false;
    if (!ParseDecimal(span.substr(0, dash), kLimit, range.first)) return false;
    if (!ParseDecimal(span.substr(dash + 1), kLimit, range.last)) return false;
    if (range.last < range.first) return false;
    // Offsets are inclusive, so with a complete length of 1234 the last byte may be at most 1233.
    if (range.complete >= 0 && range.last >= range.complete) return false;
  }
  out = range;
  return true;
}

// `header` is the text FindHeaderEnd bounds: the status line, the field lines, then the empty
// line.
bool ParseResponseHead(std::string_view header, ResponseHead& out) {
  std::string_view rest = header;
  std::string_view statusLine;
  if (!NextLine(rest, statusLine)) return false;
  // The empty line that ends the header goes; the field lines keep their own ends.
  if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "\r\n") {
    rest.remove_suffix(2);
  } else if (!rest.empty() && rest.back() == '\n') {
    rest.remove_suffix(1);
  } else {
    return false;
  }
  // Only one line end, as in "X: y\r\n" alone, means the empty line was missing.
  if (!rest.empty() && rest.back() != '\n') return false;
  ResponseHead head;
  if (!ParseStatusLine(statusLine, head.status)) return false;
  std::vector<HeaderField> fields;
  if (!ParseHeaderFields(rest, fields)) return false;
  if (!ReadResponseFields(fields, false, head)) return false;
  // `out` is written only once the status line and every field passed.
  out = head;
  return true;
}

// Only out.status is read from `out`; every other member starts over. Unknown fields are ignored;
// Location, Retry-After, Last-Modified and ETag keep the last line's value.
bool ReadResponseFields(const std::vector<HeaderField>& fields, bool http2, ResponseHead& out) {
  ResponseHead head;
  head.status = out.status;
  // HTTP/1.0 has no chunked coding: a transfer coding in its answer frames nothing we know.
  const bool codingsAllowed = !http2 && (head.status.major > 1 || head.status.minor >= 1);
  bool transferCoding = false;
  int rangeFields = 0;
  for (const HeaderField& field : fields) {
    if (NameEquals(field.name, "Content-Length")) {
      std::int64_t length = 0;
      if (!ParseContentLength(field.value, length)) return false;
      // Repeated Content-Length lines pass when equal and fail when they differ.
      if (head.hasLength && length != head.length) return false;
      head.hasLength = true;
      head.length = length;
    } else if (NameEquals(field.name, "Transfer-Encoding")) {
      // Only plain chunked framing yields the file's own bytes; other codings would not.
      if (!codingsAllowed || transferCoding || !NameEquals(field.value, "chunked")) return false;
      transferCoding = true;
      head.chunked = true;
    } else if (NameEquals(field.name, "Content-Range")) {
      // A second Content-Range line fails the head.
      if (++rangeFields > 1 || !ParseContentRange(field.value, head.range)) return false;
      head.hasRange = true;
    } else if (NameEquals(field.name, "Location")) {
      head.location = Text(field.value);
    } else if (NameEquals(field.name, "Retry-After")) {
      head.retryAfter = Text(field.value);
    } else if (NameEquals(field.name, "Last-Modified")) {
      head.lastModified = Text(field.value);
    } else if (NameEquals(field.name, "ETag")) {
      head.etag = Text(field.value);
    } else if (NameEquals(field.name, "Content-Encoding")) {
      // Several lines or a list: the codings in the order they were applied.
      if (!head.contentEncoding.empty()) head.contentEncoding += ", ";
      head.contentEncoding += Text(field.value);
    } else if (NameEquals(field.name, "Connection") && !http2) {
      ForEachToken(field.value, [&](std::string_view token) {
        if (NameEquals(token, "close")) head.connectionClose = true;
        if (NameEquals(token, "keep-alive")) head.keepAlive = true;
      });
    }
  }
  // Chunked framing decides where the body ends; a length beside it is ignored.
  if (head.chunked) {
    head.hasLength = false;
    head.length = 0;
  }
  out = head;
  return true;
}

// Appends the body bytes to `data` as spans into `in` itself, so they last only as long as its
// storage, and sets `consumed` to how far it read. It stops right after the final empty line,
// leaving later bytes unread; on error `consumed` is just past the byte that broke the framing,
// and every later call returns kError at once.
ChunkedDecoder::Status ChunkedDecoder::Feed(std::span<const std::uint8_t> in,
                                            std::vector<std::span<const std::uint8_t>>& data,
                                            std::size_t& consumed) {
  std::size_t i = 0;
  auto fail = [&] {
    m_state = State::kError;
    consumed = i;
    return Status::kError;
  };
  while (i < in.size() && m_state != State::kDone && m_state != State::kError) {
    if (m_state == State::kData) {
      // Takes as much of the current chunk as this piece holds; the rest comes in later calls.
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::int64_t>(m_remaining, in.size() - i));
      data.push_back(in.subspan(i, take));
      i += take;
      m_remaining -= static_cast<std::int64_t>(take);
      if (m_remaining == 0) m_state = State::kDataCr;
      continue;
    }
    const std::uint8_t c = in[i++];
    switch (m_state) {
      case State::kSize: {
        // The size line, extensions included, is bounded, so endless extensions cannot keep the
        // decoder reading.
        if (++m_lineBytes > kMaxChunkLineBytes) return fail();
        const int digit = HexValue(c);
        if (digit >= 0) {
          // "1a" gives 26; the bound is checked after each digit, so a long run of digits fails
          // before it can overflow.
          m_remaining = m_remaining * 16 + digit;
          ++m_digits;
          if (m_remaining > kMaxBodyBytes) return fail();
        } else if (m_digits == 0) {
          return fail();
        } else if (c == ' ' || c == '\t') {
          m_state = State::kSizeSpace;
        } else if (c == ';') {
          m_state = State::kExtension;
        } else if (c == '\r') {
          m_state = State::kSizeLf;
        } else {
          return fail();
        }
        break;
      }
      case State::kSizeSpace:
        if (++m_lineBytes > kMaxChunkLineBytes) return fail();
        if (c == ';') {
          m_state = State::kExtension;
        } else if (c == '\r') {
          m_state = State::kSizeLf;
        } else if (c != ' ' && c != '\t') {
          return fail();
        }
        break;
      case State::kExtension:
        if (++m_lineBytes > kMaxChunkLineBytes) return fail();
        if (c == '\r') {
          m_state = State::kSizeLf;
        } else if (c == '\n') {
          return fail();
        }
        break;
      case State::kSizeLf:
        // Only CRLF ends framing lines; a bare LF is refused here and after the data.
        if (c != '\n') return fail();
        m_lineBytes = 0;
        m_digits = 0;
        // Size 0 is the last chunk: trailer lines follow instead of data.
        m_state = m_remaining == 0 ? State::kTrailerStart : State::kData;
        break;
      case State::kDataCr:
        if (c != '\r') return fail();
        m_state = State::kDataLf;
        break;
      case State::kDataLf:
        if (c != '\n') return fail();
        m_state = State::kSize;
        break;
      // A CR at a line's start ends the body; any other line is a trailer field, skipped unread,
      // its bytes counted toward one total for all trailers.
      case State::kTrailerStart:
        if (c == '\r') {
          m_state = State::kFinalLf;
          break;
        }
        m_state = State::kTrailerLine;
        [[fallthrough]];
      case State::kTrailerLine:
        if (++m_trailerBytes > kMaxTrailerBytes) return fail();
        if (c == '\r') {
          m_state = State::kTrailerLf;
        } else if (c == '\n') {
          return fail();
        }
        break;
      case State::kTrailerLf:
        if (c != '\n') return fail();
        m_state = State::kTrailerStart;
        break;
      case State::kFinalLf:
        if (c != '\n') return fail();
        m_state = State::kDone;
        break;
      case State::kData:
      case State::kDone:
      case State::kError:
        break;
    }
  }
  // The whole of `in` was read unless the body ended or the framing broke before its end.
  consumed = i;
  if (m_state == State::kDone) return Status::kDone;
  if (m_state == State::kError) return Status::kError;
  return Status::kMore;
}

}  // namespace bf
