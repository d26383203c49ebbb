#pragma once
// One match of a match list: a light handle that reads the list on demand.

#include <cstddef>
#include <memory>

#include "base/Text.h"
#include "regex/RegexSubMatches.h"

namespace bf {

class RegexMatchList;

class RegexMatch {
 public:
  RegexMatch(std::shared_ptr<const RegexMatchList> list, std::size_t index);

  // The matched text.
  Text Value() const;
  // Where the match begins, 0-based, in the engine's characters: code points when the
  // subject was matched as UTF-8, bytes otherwise.
  int FirstIndex() const;
  // Where the match begins, 0-based, in bytes of the subject.
  std::size_t ByteIndex() const;
  RegexSubMatches SubMatches() const;

 private:
  std::shared_ptr<const RegexMatchList> m_list;
  std::size_t m_index;
};

}  // namespace bf
