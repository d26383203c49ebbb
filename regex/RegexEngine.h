#pragma once
// A regular-expression engine object over PCRE2: four settings, Execute and Replace.
// Matching follows the ECMAScript family: "." matches anything but a line feed, "$"
// without Multiline matches only at the very end, Global collects non-overlapping matches
// from left to right and an empty match moves the next search on by one character.
// A subject that is valid UTF-8 is matched as characters; any other subject (a legacy
// code page) is matched byte by byte. Failures are silent and give the empty value.

#include <memory>

#include "base/Text.h"

namespace bf {

class RegexMatchList;

class RegexEngine {
 public:
  RegexEngine();
  ~RegexEngine();
  RegexEngine(const RegexEngine&) = delete;
  RegexEngine& operator=(const RegexEngine&) = delete;

  // Whether patterns are compiled to machine code here. Without it PCRE2 interprets
  // them, and ".*" over one huge line with many failing starts becomes quadratic.
  static bool JitAvailable();

  bool IgnoreCase() const { return m_ignoreCase; }
  void SetIgnoreCase(bool value);
  bool Multiline() const { return m_multiline; }
  void SetMultiline(bool value);
  bool Global() const { return m_global; }
  void SetGlobal(bool value);
  const Text& Pattern() const { return m_pattern; }
  void SetPattern(const Text& value);

  // The matches of Pattern in subject; empty when the pattern cannot be compiled or
  // matching fails (a match or memory limit hit), never a partial list.
  std::shared_ptr<const RegexMatchList> Execute(const Text& subject);
  // The same, keeping a reference to subject instead of a copy.
  std::shared_ptr<const RegexMatchList> Execute(std::shared_ptr<const Text> subject);
  // source with its matches (every one with Global, else the first) replaced by
  // replacement, in which $$, $&, $`, $' and $1 to $99 stand for what ECMAScript says.
  // Empty text on failure.
  Text Replace(const Text& source, const Text& replacement);

 private:
  class Program;

  // The compiled pattern for a UTF-8 or for a byte subject; null when it does not compile.
  const Program* ProgramFor(bool utf);
  void Forget();

  bool m_ignoreCase = false;
  bool m_multiline = false;
  bool m_global = false;
  Text m_pattern;
  // Compiled lazily and dropped whenever a setting changes.
  std::unique_ptr<Program> m_programs[2];
  bool m_compileTried[2] = {false, false};
};

}  // namespace bf
