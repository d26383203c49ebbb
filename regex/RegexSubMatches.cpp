/*
 * Looks up the group texts of one match in a shared match list, which this object keeps alive
 * through its shared pointer.
 */
#include "regex/RegexSubMatches.h"

#include <utility>

#include "regex/RegexMatchList.h"

namespace bf {

RegexSubMatches::RegexSubMatches(std::shared_ptr<const RegexMatchList> list, std::size_t match)
    : m_list(std::move(list)), m_match(match) {}

int RegexSubMatches::Count() const { return m_list->GroupCount(); }

std::optional<Text> RegexSubMatches::Item(int index) const {
  if (index < 0 || index >= Count()) return std::nullopt;
  // Indexes shift by one, so Item(0) asks the list for group 1 and Item(2) for group 3.
  const auto text = m_list->GroupText(m_match, index + 1);
  if (!text) return std::nullopt;
  return Text(*text);
}

}  // namespace bf
