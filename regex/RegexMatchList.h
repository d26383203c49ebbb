#pragma once
// The matches of one Execute, kept as byte offsets into the engine's own copy of the
// subject, so that a list of many matches costs a few words per match.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "regex/RegexMatch.h"

namespace bf {

class RegexMatchList : public std::enable_shared_from_this<RegexMatchList> {
 public:
  // Marks a group that took no part in a match.
  static constexpr std::size_t kUnset = static_cast<std::size_t>(-1);

  RegexMatchList(std::shared_ptr<const Text> subject, int groupCount);

  int Count() const;
  // The match with that number, counted from 0; nothing when there is no such match.
  std::optional<RegexMatch> Item(int index) const;

  // Building, by the engine only. `offsets` holds a start and an end for the whole match
  // and then for every group, kUnset for a group that took no part.
  const Text& Subject() const { return *m_subject; }
  int GroupCount() const { return m_groupCount; }
  void Add(const std::size_t* offsets, std::size_t firstIndex);

 private:
  friend class RegexMatch;
  friend class RegexSubMatches;

  // Group 0 is the whole match.
  std::optional<std::string_view> GroupText(std::size_t match, int group) const;
  std::size_t FirstIndexOf(std::size_t match) const { return m_firstIndex[match]; }
  std::size_t ByteIndexOf(std::size_t match) const { return m_offsets[match * Stride()]; }
  std::size_t Stride() const { return 2 * (static_cast<std::size_t>(m_groupCount) + 1); }

  std::shared_ptr<const Text> m_subject;
  int m_groupCount;
  std::vector<std::size_t> m_offsets;
  std::vector<std::size_t> m_firstIndex;
};

}  // namespace bf
