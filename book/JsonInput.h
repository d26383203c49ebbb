#pragma once
// JSON input as the book readers take it: read in pieces from a stream, never held whole, at
// most a given number of bytes, with escapes of lone UTF-16 surrogates ("\ud800" without its
// pair) read as U+FFFD, as browsers read them; the JSON reader refuses them otherwise.

#include <array>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <streambuf>
#include <string>
#include <string_view>

namespace bf {

// Bytes held elsewhere, as a stream buffer; nothing is copied.
class ViewBuffer : public std::streambuf {
 public:
  explicit ViewBuffer(std::string_view bytes);

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
};

// What `source` gives, with lone surrogate escapes inside strings replaced by "\ufffd"; ends
// once more than `maxBytes` came from the source (TooLarge() then tells).
class JsonRepairBuffer : public std::streambuf {
 public:
  JsonRepairBuffer(std::streambuf& source, std::uint64_t maxBytes);

  bool TooLarge() const { return m_tooLarge; }

 protected:
  int_type underflow() override;

 private:
  enum class State { kOutside, kString, kBackslash, kEscape, kAfterHigh, kAfterHighBackslash,
                     kLowEscape };

  void Take(char c);
  void Put(std::string_view bytes) { m_out.append(bytes); }
  void Flush();  // what is held when the source ends

  std::streambuf& m_source;
  const std::uint64_t m_maxBytes;
  std::uint64_t m_read = 0;
  bool m_tooLarge = false;
  bool m_ended = false;
  State m_state = State::kOutside;
  std::string m_held;     // an escape under way: "\u" and its digits
  std::string m_second;   // the escape after a high surrogate
  std::string m_out;      // ready for the reader
  std::array<char, 64 * 1024> m_in{};
};

}  // namespace bf
