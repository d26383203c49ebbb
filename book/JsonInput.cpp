#include "book/JsonInput.h"

namespace bf {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a complete "\uXXXX".
unsigned CodeUnit(const std::string& escape) {
  unsigned value = 0;
  for (std::size_t i = 2; i < 6; ++i) value = value * 16 + static_cast<unsigned>(HexDigit(escape[i]));
  return value;
}

bool IsHigh(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

constexpr std::string_view kReplacement = "\\ufffd";

}  // namespace

ViewBuffer::ViewBuffer(std::string_view bytes) {
  // The get area covers the whole view at once, so there is never more to fetch.
  char* begin = const_cast<char*>(bytes.data());
  setg(begin, begin, begin + bytes.size());
}

ViewBuffer::pos_type ViewBuffer::seekoff(off_type offset, std::ios_base::seekdir way,
                                         std::ios_base::openmode which) {
  // Offsets are measured from eback(): cur starts from the get pointer and end from the size, and
  // seekpos checks the range.
  const off_type size = egptr() - eback();
  off_type base = 0;
  if (way == std::ios_base::cur) base = gptr() - eback();
  if (way == std::ios_base::end) base = size;
  return seekpos(pos_type(base + offset), which);
}

ViewBuffer::pos_type ViewBuffer::seekpos(pos_type position, std::ios_base::openmode) {
  const off_type at = position;
  // A position before the start or past the end returns -1 and leaves the get pointer where it
  // was.
  if (at < 0 || at > egptr() - eback()) return pos_type(off_type(-1));
  setg(eback(), eback() + at, egptr());
  return position;
}

JsonRepairBuffer::JsonRepairBuffer(std::streambuf& source, std::uint64_t maxBytes)
    : m_source(source), m_maxBytes(maxBytes) {
  setg(nullptr, nullptr, nullptr);
}

JsonRepairBuffer::int_type JsonRepairBuffer::underflow() {
  // A block whose bytes are all held inside an escape gives no output, so the loop reads again
  // until output exists or the source ends.
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  m_out.clear();
  while (m_out.empty() && !m_ended) {
    const std::streamsize got = m_source.sgetn(m_in.data(), static_cast<std::streamsize>(m_in.size()));
    if (got <= 0) {
      m_ended = true;
      Flush();
      break;
    }
    m_read += static_cast<std::uint64_t>(got);
    // The count is checked before the block is used, so a block that crosses the limit is dropped
    // whole, nothing held is flushed, and the reader sees an early end.
    if (m_read > m_maxBytes) {
      // Nothing more is given: the reader stops at an early end, and the caller says why.
      m_tooLarge = true;
      m_ended = true;
      break;
    }
    for (std::streamsize i = 0; i < got; ++i) Take(m_in[static_cast<std::size_t>(i)]);
  }
  // No output after the source ended means end of input.
  if (m_out.empty()) return traits_type::eof();
  setg(m_out.data(), m_out.data(), m_out.data() + m_out.size());
  return traits_type::to_int_type(*gptr());
}

void JsonRepairBuffer::Take(char c) {
  switch (m_state) {
    case State::kOutside:
      m_out += c;
      if (c == '"') m_state = State::kString;
      return;
    case State::kString:
      if (c == '\\') {
        m_state = State::kBackslash;
        return;
      }
      m_out += c;
      // An escaped quote never reaches this line, because kBackslash takes the byte after a
      // backslash, so "\"" does not end the string.
      if (c == '"') m_state = State::kOutside;
      return;
    case State::kBackslash:
      if (c == 'u') {
        m_held = "\\u";
        m_state = State::kEscape;
      } else {
        m_out += '\\';
        m_out += c;
        m_state = State::kString;
      }
      return;
    case State::kEscape:
      m_held += c;
      if (HexDigit(c) < 0) {
        // Not an escape the reader takes: it says so itself.
        Put(m_held);
        m_state = State::kString;
        if (c == '"') m_state = State::kOutside;
        return;
      }
      if (m_held.size() < 6) return;
      if (IsHigh(CodeUnit(m_held))) {
        m_state = State::kAfterHigh;
        return;
      }
      Put(IsLow(CodeUnit(m_held)) ? kReplacement : std::string_view(m_held));
      m_state = State::kString;
      return;
    case State::kAfterHigh:
      if (c == '\\') {
        m_state = State::kAfterHighBackslash;
        return;
      }
      // Any other byte makes the held high surrogate lone: the replacement goes out, and the byte
      // is handled again from kString.
      Put(kReplacement);
      m_state = State::kString;
      Take(c);
      return;
    case State::kAfterHighBackslash:
      if (c == 'u') {
        m_second = "\\u";
        m_state = State::kLowEscape;
        return;
      }
      // Another escape follows the lone high surrogate.
      Put(kReplacement);
      m_state = State::kBackslash;
      Take(c);
      return;
    case State::kLowEscape:
      m_second += c;
      if (HexDigit(c) < 0) {
        Put(kReplacement);
        Put(m_second);
        m_state = c == '"' ? State::kOutside : State::kString;
        return;
      }
      if (m_second.size() < 6) return;
      {
        const unsigned unit = CodeUnit(m_second);
        if (IsLow(unit)) {
          Put(m_held);
          Put(m_second);
          m_state = State::kString;
        } else if (IsHigh(unit)) {
          Put(kReplacement);
          m_held = m_second;
          m_state = State::kAfterHigh;
        } else {
          Put(kReplacement);
          Put(m_second);
          m_state = State::kString;
        }
      }
      return;
  }
}

void JsonRepairBuffer::Flush() {
  // A held high surrogate goes out as the replacement; other partial escapes go out as they came,
  // so the reader sees the same unfinished text.
  switch (m_state) {
    case State::kBackslash:
      m_out += '\\';
      break;
    case State::kEscape:
      Put(m_held);
      break;
    case State::kAfterHigh:
      Put(kReplacement);
      break;
    case State::kAfterHighBackslash:
      Put(kReplacement);
      m_out += '\\';
      break;
    case State::kLowEscape:
      Put(kReplacement);
      Put(m_second);
      break;
    case State::kOutside:
    case State::kString:
      break;
  }
  // Resets the state so a later call finds nothing held.
  m_state = State::kOutside;
}

}  // namespace bf
