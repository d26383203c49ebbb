#pragma once
// Runs one regular expression over one subject and hands out the matches by number,
// counted from 1. Failures are silent and give the empty value of their kind.

#include <memory>

#include "base/Text.h"

namespace bf {

class RegexEngine;
class RegexMatchList;

class RegexMatcher {
 public:
  RegexMatcher();
  ~RegexMatcher();
  // A copy shares the engine and match list; every Create replaces them, so the two
  // instances behave independently afterwards.
  RegexMatcher(const RegexMatcher& other);
  RegexMatcher& operator=(const RegexMatcher& other);

  // Runs pattern over subject with a fresh engine. With quotePlaceholder every "#引号" in
  // pattern stands for one double quote. False when the pattern does not compile or the
  // search fails; a subject without any match gives true and Count 0.
  bool Create(const Text& pattern, const Text& subject, bool caseSensitive = false,
              bool multiline = true, bool global = true, bool quotePlaceholder = false);
  // The pattern as the engine got it, placeholders replaced.
  Text GetPattern() const;
  // The subject of the last Create with the matches replaced; $$, $&, $`, $' and $1 to $99
  // in replacement stand for what ECMAScript says. The subject itself stays unchanged.
  Text Replace(const Text& replacement = Text()) const;
  int Count() const;
  // Matches and groups are counted from 1; a number outside the list gives empty text.
  // position receives the 0-based byte offset of the returned text, searched for from the
  // start of the match (letters ignoring case when the match did); an empty text counts as
  // found at 0 when there is anything to search; -2 when nothing is found.
  Text MatchText(int index) const;
  Text MatchText(int index, int& position) const;
  // A group that took no part in the match gives the empty text.
  Text SubMatchText(int index, int subIndex) const;
  Text SubMatchText(int index, int subIndex, int& position) const;
  // The number of groups in the pattern, read from the first match; 0 without a match.
  int SubMatchCount() const;

 private:
  std::shared_ptr<RegexEngine> m_engine;
  std::shared_ptr<const RegexMatchList> m_matchList;
  // Shared with the match list rather than copied: a page list can be megabytes.
  // Null stands for the empty text.
  std::shared_ptr<const Text> m_subjectText;

  const Text& SubjectText() const;
};

}  // namespace bf
