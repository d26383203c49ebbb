/*
 * Reads one match's text, start positions and groups from the shared match list by index, keeping
 * the list alive.
 */
#include "regex/RegexMatch.h"

#include <climits>
#include <utility>

#include "regex/RegexMatchList.h"

namespace bf {

RegexMatch::RegexMatch(std::shared_ptr<const RegexMatchList> list, std::size_t index)
    : m_list(std::move(list)), m_index(index) {}

Text RegexMatch::Value() const {
  const auto text = m_list->GroupText(m_index, 0);
  // An unset or out-of-range group reads as empty text.
  return text ? Text(*text) : Text();
}

int RegexMatch::FirstIndex() const {
  const std::size_t index = m_list->FirstIndexOf(m_index);
  // Clamps to INT_MAX so a huge character count never turns negative.
  return index > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(index);
}

std::size_t RegexMatch::ByteIndex() const { return m_list->ByteIndexOf(m_index); }

RegexSubMatches RegexMatch::SubMatches() const { return RegexSubMatches(m_list, m_index); }

}  // namespace bf
