#pragma once
// The texts that the parenthesised groups of a pattern captured in one match.

#include <cstddef>
#include <memory>
#include <optional>

#include "base/Text.h"

namespace bf {

class RegexMatchList;

class RegexSubMatches {
 public:
  RegexSubMatches(std::shared_ptr<const RegexMatchList> list, std::size_t match);

  // The number of parenthesised groups in the pattern.
  int Count() const;
  // The text of the group with that number, counted from 0. Nothing when the group took
  // no part in the match (unlike a group that captured the empty text) or does not exist.
  std::optional<Text> Item(int index) const;

 private:
  std::shared_ptr<const RegexMatchList> m_list;
  std::size_t m_match;
};

}  // namespace bf
