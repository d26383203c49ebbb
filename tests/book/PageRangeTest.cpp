// --pages: the ranges people write, and the pages of a book they name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "book/PageRange.h"

namespace bf {

namespace {

// The chosen pages as "1,2,5", or the problem's detail after "!".
std::string Chosen(const char* text, std::size_t count, const std::vector<Text>& labels = {}) {
  const std::optional<PageRange> range = ParsePageRange(text);
  if (!range) return "refused";
  const ChosenPages chosen = ChoosePages(*range, count, labels);
  switch (chosen.problem) {
    case PageRangeProblem::kNone:
      break;
    case PageRangeProblem::kNoPage:
      return "no page";
    case PageRangeProblem::kUnknownLabel:
      return "unknown " + chosen.detail;
    case PageRangeProblem::kAmbiguousLabel:
      return "twice " + chosen.detail;
  }
  std::string pages;
  for (std::size_t i = 0; i < chosen.chosen.size(); ++i) {
    if (!chosen.chosen[i]) continue;
    if (!pages.empty()) pages += ',';
    pages += std::to_string(i + 1);
  }
  return pages;
}

TEST(PageRange, PlacesAndLabelsNameThePagesOfABook) {
  const std::vector<Text> labels = {"i", "ii", "iii", "1", "2", "3", "3", "f. 4r"};
  struct Case {
    const char* text;
    std::size_t count;
    bool labelled;
    const char* chosen;
  } cases[] = {
      {"1-3,5,7-", 8, false, "1,2,3,5,7,8"},
      {" 2 - 3 , 6 ", 8, false, "2,3,6"},
      {"-2", 8, false, "1,2"},
      {"6-99", 8, false, "6,7,8"},
      {"3-3,1-4", 8, false, "1,2,3,4"},
      {"9-", 8, false, "no page"},
      {"5-2", 8, false, "no page"},
      {"12345678901234", 8, false, "no page"},
      {"ii-5", 8, true, "2,3,4,5"},
      {"ii-iii,f. 4r", 8, true, "2,3,8"},
      // A bound of digits is a place, even where a label reads the same.
      {"1-2", 8, true, "1,2"},
      {"iv", 8, true, "unknown iv"},
      {"3-3,i-iii", 8, false, "unknown i"},
      {"\"3\"", 8, true, "unknown \"3\""},
      // Refused as written, whatever the book.
      {"", 8, false, "refused"},
      {"1,,2", 8, false, "refused"},
      {"0-3", 8, false, "refused"},
      {"-", 8, false, "refused"},
      {"2,", 8, false, "refused"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Chosen(c.text, c.count, c.labelled ? labels : std::vector<Text>{}), c.chosen)
        << c.text;
  }
  // A label two pages carry bounds nothing.
  const std::vector<Text> twice = {"a", "b", "b"};
  EXPECT_EQ(Chosen("a-b", 3, twice), "twice b");
}

}  // namespace

}  // namespace bf
