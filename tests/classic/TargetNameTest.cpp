/*
 * Checks that NumberedName puts the number in parentheses before the last extension of the final
 * component only, counting a leading dot as part of the name, and replaces a number already there
 * rather than adding another.
 */
#include <gtest/gtest.h>

#include "classic/TargetName.h"

namespace bf {

TEST(TargetName, NumbersTheLastComponentOnly) {
  struct Case {
    const char* path;
    int i;
    const char* numbered;
  };
  const Case cases[] = {
      {"3.jpg", 1, "3(1).jpg"},
      {"book/pages/3.jpg", 100, "book/pages/3(100).jpg"},
      // A name that already carries a number goes on from it.
      {"3(1).jpg", 1, "3(1).jpg"},
      {"3(1).jpg", 2, "3(2).jpg"},
      {"./v1.2/a.tar.gz", 1, "./v1.2/a.tar(1).gz"},
      {"dir/README", 3, "dir/README(3)"},
      {"dir/.hidden", 1, "dir/.hidden(1)"},
      {"x(a).jpg", 1, "x(a)(1).jpg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberedName(c.path, c.i), c.numbered) << c.path << " " << c.i;
  }
}

}  // namespace bf
