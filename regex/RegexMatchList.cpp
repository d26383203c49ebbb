/*
 * Stores each match as a flat run of start and end byte offsets plus its character index, and
 * hands out RegexMatch handles that share ownership of the list.
 */
#include "regex/RegexMatchList.h"

#include <climits>
#include <utility>

namespace bf {

// A negative group count is taken as none, so Stride is never below 2.
RegexMatchList::RegexMatchList(std::shared_ptr<const Text> subject, int groupCount)
    : m_subject(std::move(subject)), m_groupCount(groupCount < 0 ? 0 : groupCount) {}

int RegexMatchList::Count() const {
  const std::size_t count = m_firstIndex.size();
  return count > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
}

std::optional<RegexMatch> RegexMatchList::Item(int index) const {
  if (index < 0 || index >= Count()) return std::nullopt;
  // shared_from_this needs the list to be owned by a shared_ptr, as Execute's make_shared gives
  // it.
  return RegexMatch(shared_from_this(), static_cast<std::size_t>(index));
}

void RegexMatchList::Add(const std::size_t* offsets, std::size_t firstIndex) {
  // Copies Stride entries: with 2 groups, 6 offsets per match.
  m_offsets.insert(m_offsets.end(), offsets, offsets + Stride());
  m_firstIndex.push_back(firstIndex);
}

std::optional<std::string_view> RegexMatchList::GroupText(std::size_t match, int group) const {
  if (match >= m_firstIndex.size() || group < 0 || group > m_groupCount) return std::nullopt;
  const std::size_t* pair = &m_offsets[match * Stride() + 2 * static_cast<std::size_t>(group)];
  const std::size_t start = pair[0];
  const std::size_t end = pair[1];
  if (start == kUnset || end == kUnset || start > m_subject->size()) return std::nullopt;
  // With \K a match can end before it starts; such a match reads as empty.
  if (end <= start) return std::string_view();
  return std::string_view(*m_subject).substr(start, end - start);
}

}  // namespace bf
