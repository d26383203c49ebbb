#include <gtest/gtest.h>

#include "base/Utf8.h"

namespace bf {

// What a hostile page list or server can put in a name must reach a terminal as plain text.
TEST(EscapeControls, WritesEveryControlAsAnEscape) {
  const std::pair<const char*, const char*> cases[] = {
      {"pages/1.jpg", "pages/1.jpg"},
      {"pages/\x1b]0;owned\x07x.jpg", "pages/\\x1b]0;owned\\x07x.jpg"},
      {"a\r\n\t\x7f", "a\\x0d\\x0a\\x09\\x7f"},
      // C1 as UTF-8 (U+009B is CSI) and as a lone byte that a terminal may read as one.
      {"a\xC2\x9B" "2Jb", "a\\x9b2Jb"},
      {"a\x9b" "2J", "a\\x9b2J"},
      // Direction overrides, embeddings, marks and isolates reorder what is shown.
      {"gpj.\xE2\x80\xAE" "exe", "gpj.\\u202eexe"},
      {"\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8F", "\\u2066x\\u2069\\u200f"},
      // Readable text, backslashes included, stays as it is; escaping again changes nothing.
      {"页面/封面 1.jpg", "页面/封面 1.jpg"},
      {"a\\x1b", "a\\x1b"},
      {"\xE4\xB9", "\\xe4\\xb9"},
  };
  for (const auto& [raw, shown] : cases) {
    EXPECT_EQ(EscapeControls(raw), shown) << shown;
    EXPECT_EQ(EscapeControls(EscapeControls(raw)), shown) << shown;
  }
  EXPECT_TRUE(HasControlCharacter("pages/\x1b[2J.jpg"));
  EXPECT_TRUE(HasControlCharacter("pages/\xE2\x80\xAE.jpg"));
  EXPECT_TRUE(HasControlCharacter("pages/\xC2\x85.jpg"));
  EXPECT_FALSE(HasControlCharacter("pages/页 1.jpg"));
  EXPECT_FALSE(HasControlCharacter("pages/\x9b.jpg"));  // no character at all: not refused
}

// A byte-order mark, a no-break or zero-width space around an address is no part of it.
TEST(TrimSpaceAndFormat, DropsUnicodeSpaceAndFormatAroundOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"\xEF\xBB\xBFhttps://h/a", "https://h/a"},
      {"\xC2\xA0https://h/a\xC2\xA0", "https://h/a"},
      {"\xE2\x80\x8B https://h/a \xE2\x80\x8B\r\n", "https://h/a"},
      {"\xE3\x80\x80\xE2\x80\x8Ehttps://h/a\xE2\x81\xA0\xC2\xAD", "https://h/a"},
      {"https://h/a\xC2\xA0" "b/\xEF\xBB\xBF" "c", "https://h/a\xC2\xA0" "b/\xEF\xBB\xBF" "c"},
      {" \t\xEF\xBB\xBF ", ""},
      // A control that is neither stays, for the caller to refuse.
      {"\x01https://h/a\x7f", "\x01https://h/a\x7f"},
      {"\xE4\xB9", "\xE4\xB9"},
  };
  for (const auto& [raw, trimmed] : cases) EXPECT_EQ(TrimSpaceAndFormat(raw), trimmed) << raw;
}

}  // namespace bf
