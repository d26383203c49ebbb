/*
 * Tests RegexEngine through its set-up-then-run flow. SetIgnoreCase, SetMultiline, SetGlobal and
 * SetPattern are called before Execute or Replace, and Execute returns an optional shared match
 * list that is null when there is no result at all. The Matches helper flattens that list into
 * value and index pairs, so table cases can compare whole results in one check. Further tests
 * cover submatches, the list's lifetime apart from the engine, replacement tokens and very long
 * input.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "regex/RegexEngine.h"
#include "regex/RegexMatch.h"
#include "regex/RegexMatchList.h"

namespace bf {

namespace {

// One match as the tests see it; the defaulted equality lets EXPECT_EQ compare whole vectors of
// matches.
struct Found {
  Text value;
  // FirstIndex as reported, which counts characters in UTF-8 text but bytes in a legacy code page
  // subject, as the cases below show.
  int firstIndex;
  bool operator==(const Found&) const = default;
};

// gtest finds this overload and prints a failing match as "text"@index instead of raw object
// bytes.
void PrintTo(const Found& f, std::ostream* os) { *os << '"' << f.value << "\"@" << f.firstIndex; }

// Runs a pattern with the matcher's default settings unless told otherwise.
std::optional<std::vector<Found>> Matches(const Text& pattern, const Text& subject,
                                          bool ignoreCase = true, bool multiline = true,
                                          bool global = true) {
  RegexEngine engine;
  engine.SetIgnoreCase(ignoreCase);
  engine.SetMultiline(multiline);
  engine.SetGlobal(global);
  engine.SetPattern(pattern);
  const auto list = engine.Execute(subject);
  // A null list is a failure, either a pattern that did not compile or an aborted search, and is
  // kept apart from an empty vector, which means no match.
  if (!list) return std::nullopt;
  std::vector<Found> found;
  // Count and Item are zero-based on the engine side.
  for (int i = 0; i < list->Count(); ++i) {
    const auto match = list->Item(i);
    found.push_back({match->Value(), match->FirstIndex()});
  }
  return found;
}

}  // namespace

TEST(RegexEngine, MatchesTheEcmaScriptWay) {
  struct Case {
    const char* name;
    Text pattern;
    Text subject;
    bool multiline;
    bool global;
    std::vector<Found> found;
  };
  // Non-UTF-8 bytes make the last case count bytes: the second "pages/" follows 5+6+2+5 bytes, a
  // line feed and one more byte, so it sits at 20.
  const Case cases[] = {
      {"dot stops at a line feed", "a.*", "abc\nad", true, true, {{"abc", 0}, {"ad", 4}}},
      {"dot takes a carriage return", "a.c", "a\rc", true, true, {{"a\rc", 0}}},
      {"greedy star gives back only what is needed",
       "x.*y",
       "xayby\nxy",
       true,
       true,
       {{"xayby", 0}, {"xy", 6}}},
      {"non-overlapping, left to right", "aa", "aaaaa", true, true, {{"aa", 0}, {"aa", 2}}},
      {"without Global only the first", "a", "aaa", true, false, {{"a", 0}}},
      {"empty matches move on by one character",
       "x*",
       "axb",
       true,
       true,
       {{"", 0}, {"x", 1}, {"", 2}, {"", 3}}},
      {"empty match after a match at the end", "x*", "x", true, true, {{"x", 0}, {"", 1}}},
      {"empty match steps over a whole UTF-8 character", "", "é", true, true, {{"", 0}, {"", 1}}},
      {"Multiline anchors at line breaks", "^\\w+$", "ab\ncd", true, true, {{"ab", 0}, {"cd", 3}}},
      {"without Multiline ^ only at the start", "^\\w", "ab\ncd", false, true, {{"a", 0}}},
      {"without Multiline $ only at the very end", "b$", "ab\n", false, true, {}},
      {"$ at the very end", "b$", "ab", false, true, {{"b", 1}}},
      {"\\w is ASCII only", "\\w+", "aé", true, true, {{"a", 0}}},
      {"\\u escape", "\\u0041", "xa", true, true, {{"a", 1}}},
      {"FirstIndex counts UTF-8 characters", "b", "äöüb 中b", true, true, {{"b", 3}, {"b", 6}}},
      {"Unicode case folding", "é+", "ÉéÉ", true, true, {{"ÉéÉ", 0}}},
      {"a legacy code page is matched byte by byte",
       "pages/.*jpg",
       "\xC4\xE3\xBA\xC3 pages/\xB5\xDA"
       "1.jpg\n\xFFpages/2.jpg",
       true,
       true,
       {{"pages/\xB5\xDA"
         "1.jpg",
         5},
        {"pages/2.jpg", 20}}},
  };
  for (const Case& c : cases) {
    // Case is always ignored here; only multiline and global vary per case.
    EXPECT_EQ(Matches(c.pattern, c.subject, true, c.multiline, c.global), c.found) << c.name;
  }
}

TEST(RegexEngine, SettingsApply) {
  EXPECT_EQ(Matches("abc", "ABC", false), std::vector<Found>{});
  EXPECT_EQ(Matches("abc", "ABC", true), (std::vector<Found>{{"ABC", 0}}));
  // An unbalanced "(" fails to compile and gives no list rather than an empty one.
  EXPECT_EQ(Matches("(", "x"), std::nullopt);
}

// Item is zero-based over the groups and returns nullopt for a group that took no part and for an
// index past the end, but empty text for a group that captured nothing.
TEST(RegexEngine, SubMatchesTellNothingFromEmpty) {
  RegexEngine engine;
  engine.SetPattern("(a)|(b)()");
  const auto list = engine.Execute("b");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Count(), 1);
  const auto subMatches = list->Item(0)->SubMatches();
  EXPECT_EQ(subMatches.Count(), 3);
  EXPECT_EQ(subMatches.Item(0), std::nullopt);
  EXPECT_EQ(subMatches.Item(1), Text("b"));
  EXPECT_EQ(subMatches.Item(2), Text(""));
  EXPECT_EQ(subMatches.Item(3), std::nullopt);
  // The match list's Item gives nullopt outside 0..Count-1 in both directions.
  EXPECT_EQ(list->Item(1), std::nullopt);
  EXPECT_EQ(list->Item(-1), std::nullopt);
}

// The returned shared_ptr keeps the list alive after the engine that made it is destroyed.
TEST(RegexEngine, MatchListOutlivesTheEngine) {
  std::shared_ptr<const RegexMatchList> list;
  {
    RegexEngine engine;
    engine.SetGlobal(true);
    engine.SetPattern("b+");
    list = engine.Execute("abbcb");
  }
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Count(), 2);
  const auto match = list->Item(1);
  EXPECT_EQ(match->Value(), "b");
  EXPECT_EQ(match->FirstIndex(), 4);
}

// $& is the match, $$ a dollar sign, $` and $' the text before and after it, and $n a group. A
// reference to a group that does not exist stays literal, so "$10" with two groups reads as $1
// then "0", and "$12" with eleven groups as $1 then "2".
TEST(RegexEngine, ReplaceTokens) {
  struct Case {
    Text pattern;
    Text replacement;
    bool global;
    Text result;
  };
  const Case cases[] = {
      {"b", "[$&]", true, "a[b]c[b]"},  {"b", "[$&]", false, "a[b]cb"},
      {"b", "$$", true, "a$c$"},        {"c", "<$`|$'>", true, "ab<ab|b>b"},
      {"(a)(b)", "$2$1", true, "bacb"}, {"(a)(b)", "$3$0$", true, "$3$0$cb"},
      {"(a)(b)", "$10", true, "a0cb"},  {"(a)|(z)", "[$2]", true, "[]bcb"},
      {"x*", "-", true, "-a-b-c-b-"},   {"(((((((((((a)))))))))))", "$11|$12", true, "a|a2bcb"},
  };
  for (const Case& c : cases) {
    RegexEngine engine;
    engine.SetGlobal(c.global);
    engine.SetPattern(c.pattern);
    EXPECT_EQ(engine.Replace("abcb", c.replacement), c.result)
        << c.pattern << " / " << c.replacement;
  }
}

TEST(RegexEngine, GreedyStarOnAHugeLineNeitherFailsNorRecursesDeeply) {
  // One line of 4 MB: ".*" runs to its end and gives back to the last "jpg".
  Text line;
  while (line.size() < 4'000'000) line += "<page src=\"pages/1.jpg\" />";
  // Index 11 is where "pages/" starts inside `<page src="`, and the match ends at the last "jpg",
  // leaving the 4 characters `" />` after it.
  const auto found = Matches("pages/.*jpg", line);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().firstIndex, 11);
  EXPECT_EQ(found->front().value.size(), line.size() - 11 - 4);
}

TEST(RegexEngine, RunawaySearchFailsSilently) {
  // A repeated group over a long text needs one backtracking frame per repetition; the
  // stack and heap limits turn that into a failure instead of a crash.
  Text text;
  while (text.size() < 2'000'000) text += "ab";
  // The failure shows up as no list, the same result as a pattern that does not compile.
  EXPECT_EQ(Matches("(a|b)*c", text), std::nullopt);
}

}  // namespace bf
