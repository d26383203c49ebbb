#include "book/PageRange.h"

#include <algorithm>

namespace bf {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A place (digits) or a label (anything else); none for an empty text or place 0.
std::optional<PageBound> ReadBound(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  PageBound bound;
  if (text.find_first_not_of("0123456789") != std::string_view::npos) {
    bound.label = Text(text);
    return bound;
  }
  // More digits than any book has pages: past its end, as a large number would be.
  if (text.size() > 9) text = "999999999";
  for (char c : text) bound.place = bound.place * 10 + static_cast<std::size_t>(c - '0');
  if (bound.place == 0) return std::nullopt;
  return bound;
}

}  // namespace

std::optional<PageRange> ParsePageRange(std::string_view text) {
  PageRange range;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item =
        Trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (item.empty()) return std::nullopt;
    PageSpan span;
    const std::size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
      span.from = ReadBound(item);
      if (!span.from) return std::nullopt;
      span.to = span.from;
    } else {
      const std::string_view left = Trim(item.substr(0, dash));
      const std::string_view right = Trim(item.substr(dash + 1));
      if (left.empty() && right.empty()) return std::nullopt;
      if (!left.empty() && !(span.from = ReadBound(left))) return std::nullopt;
      if (!right.empty() && !(span.to = ReadBound(right))) return std::nullopt;
    }
    range.spans.push_back(std::move(span));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return range;
}

ChosenPages ChoosePages(const PageRange& range, std::size_t count,
                        const std::vector<Text>& labels) {
  ChosenPages out;
  out.chosen.assign(count, false);
  // A bound's page, from 0; `count` for a place past the end; none for a label that names
  // no page or several (out says which).
  const auto indexOf = [&](const PageBound& bound) -> std::optional<std::size_t> {
    if (bound.label.empty()) return std::min(bound.place - 1, count);
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < labels.size() && i < count; ++i) {
      if (labels[i] != bound.label) continue;
      if (found) {
        out.problem = PageRangeProblem::kAmbiguousLabel;
        out.detail = bound.label;
        return std::nullopt;
      }
      found = i;
    }
    if (!found) {
      out.problem = PageRangeProblem::kUnknownLabel;
      out.detail = bound.label;
    }
    return found;
  };
  bool any = false;
  // A label at fault names no page at all, not the spans before it.
  const auto refused = [&] {
    out.chosen.assign(count, false);
    return out;
  };
  for (const PageSpan& span : range.spans) {
    std::size_t from = 0, to = count == 0 ? 0 : count - 1;
    if (span.from) {
      const std::optional<std::size_t> at = indexOf(*span.from);
      if (!at) return refused();
      from = *at;
    }
    if (span.to) {
      const std::optional<std::size_t> at = indexOf(*span.to);
      if (!at) return refused();
      to = std::min(*at, count == 0 ? 0 : count - 1);
    }
    for (std::size_t i = from; i <= to && i < count; ++i) {
      out.chosen[i] = true;
      any = true;
    }
  }
  if (!any) out.problem = PageRangeProblem::kNoPage;
  return out;
}

}  // namespace bf
