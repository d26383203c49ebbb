/*
 * Implements the byte and text helpers with plain loops over bytes, with no locale involved.
 */
#include "base/Text.h"

#include <algorithm>
#include <limits>

namespace bf {

Text BytesToText(const Bytes& bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return Text(bytes.begin(), end);
}

Bytes TextToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Text AsciiLowerCase(std::string_view text) {
  Text lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

std::vector<Text> SplitText(std::string_view text, char separator) {
  std::vector<Text> pieces;
  std::size_t start = 0;
  // With ',' as separator, "a,,b," gives "a", "" and "b"; the trailing separator adds no empty
  // piece.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == separator) {
      pieces.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < text.size()) pieces.emplace_back(text.substr(start));
  return pieces;
}

std::int32_t TextToNumber(std::string_view text) {
  std::size_t i = 0;
  auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // One past the largest magnitude is enough to know we must saturate.
  constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Clamping at each step keeps value from overflowing int64 on a long run of digits.
    value = std::min(value * 10 + (text[i] - '0'), limit);
  }
  // "-2147483648" and "-99999999999" both reach limit and give INT32_MIN.
  if (negative) return static_cast<std::int32_t>(-value);
  // "2147483648" gives 2147483647.
  return static_cast<std::int32_t>(std::min(value, limit - 1));
}

}  // namespace bf
