#pragma once
// The pages of a book a run fetches, as people write them: "1-20,35,40-". Bounds are 1-based
// places in the book's page order; a bound that is not a number is a page label (a IIIF
// canvas's "ii", "f. 12r"), which must name exactly one page.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/Text.h"

namespace bf {

struct PageBound {
  std::size_t place = 0;  // from 1; 0 when the bound is a label
  Text label;
};

// "a-b", "a-", "-b" or "a"; an open end runs to the book's first or last page.
struct PageSpan {
  std::optional<PageBound> from, to;
};

struct PageRange {
  std::vector<PageSpan> spans;
};

// None when the text is no list of ranges: an empty item, a place 0, a bound that is empty
// where a label was expected.
std::optional<PageRange> ParsePageRange(std::string_view text);

enum class PageRangeProblem {
  kNone,
  kNoPage,          // every span lies past the book's end, or runs backwards
  kUnknownLabel,    // detail: the label
  kAmbiguousLabel,  // detail: the label, which several pages carry
};

struct ChosenPages {
  std::vector<bool> chosen;  // per page of the book
  PageRangeProblem problem = PageRangeProblem::kNone;
  Text detail;
};

// Which of a book's `count` pages the range names; `labels` has one label per page (or is
// empty: a book without labels).
ChosenPages ChoosePages(const PageRange& range, std::size_t count, const std::vector<Text>& labels);

}  // namespace bf
