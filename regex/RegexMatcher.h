#pragma once
// Runs one regular expression over one subject and hands out the matches by number,
// counted from 1. Failures are silent and give the empty value of their kind.

#include <memory>

#include "base/Text.h"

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

  bool Create(const Text& pattern, const Text& subject, bool caseSensitive = false,
              bool multiline = true, bool global = true, bool quotePlaceholder = false);
  Text GetPattern() const;
  Text Replace(const Text& replacement = Text()) const;
  int Count() const;
  Text MatchText(int index) const;
  Text MatchText(int index, int& position) const;
  Text SubMatchText(int index, int subIndex) const;
  Text SubMatchText(int index, int subIndex, int& position) const;
  int SubMatchCount() const;

 private:
  std::shared_ptr<RegexEngine> m_engine;
  std::shared_ptr<const RegexMatchList> m_matchList;
  // Shared with the match list rather than copied: a page list can be megabytes.
  // Null stands for the empty text.
  std::shared_ptr<const Text> m_subjectText;

  const Text& SubjectText() const;
};
