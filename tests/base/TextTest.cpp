/*
 * Table tests for SplitText, TextToNumber and the conversions between Bytes and Text, each case
 * paired with the result it must give.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/Text.h"

namespace bf {

TEST(SplitText, FollowsThePieceRules) {
  struct Case {
    const char* text;
    char separator;
    std::vector<Text> pieces;
  };
  // Inner empty pieces are kept, but one trailing separator adds no piece: "a/" gives {"a"}, and
  // "//" gives two empties rather than three.
  const Case cases[] = {
      {"", '/', {}},
      {"/", '/', {""}},
      {"a", '/', {"a"}},
      {"a/", '/', {"a"}},
      {"a//b", '/', {"a", "", "b"}},
      {"//", '/', {"", ""}},
      {"http://host/shelf/vol7/1/Default.html",
       '/',
       {"http:", "", "host", "shelf", "vol7", "1", "Default.html"}},
      {"http://host/shelf/vol7/", '/', {"http:", "", "host", "shelf", "vol7"}},
      {"http://host//vol7/1/x.html", '/', {"http:", "", "host", "", "vol7", "1", "x.html"}},
      {"host:8080", ':', {"host", "8080"}},
      {"host:", ':', {"host"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitText(c.text, c.separator), c.pieces) << "text: " << c.text;
  }
}

TEST(TextToNumber, ReadsLeadingDecimal) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  // Leading blanks and one sign are accepted, and reading stops at the first non-digit. "- 5"
  // gives 0 because a space follows the sign, and values past the int32 range clamp to its limits.
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"8080", 8080},
      {"  \t42", 42},
      {"+7", 7},
      {"-12", -12},
      {"5000\r\nX: 1", 5000},
      {"12ab", 12},
      {"- 5", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999999999999", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-99999999999", -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToNumber(c.text), c.value) << "text: " << c.text;
}

TEST(BytesText, ConversionsStopAtZeroOnlyTowardsText) {
  const Bytes withZero = {'a', 'b', 0, 'c'};
  // BytesToText stops at the first zero byte, while TextToBytes keeps all three bytes of a text
  // built with an explicit length.
  EXPECT_EQ(BytesToText(withZero), "ab");
  EXPECT_EQ(BytesToText(Bytes{'x', 'y'}), "xy");
  EXPECT_EQ(BytesToText(Bytes{}), "");
  const Text text("a\0b", 3);
  EXPECT_EQ(TextToBytes(text), (Bytes{'a', 0, 'b'}));
}

}  // namespace bf
