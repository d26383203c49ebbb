/*
 * Tests RegexMatcher, whose Create compiles a pattern and runs it over a subject in one call, then
 * keeps the pattern, the subject and the match list for later queries. Match and group numbers are
 * one-based, and reads with no result give empty text or zero instead of failing. Judging by the
 * calls here, Create's trailing flags are case sensitivity, multiline, global and a quote
 * placeholder, and the defaults ignore case and run multiline and global. Positions come from
 * searching the kept subject for the returned text, so they are byte offsets, with -2 when nothing
 * is found.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "regex/RegexMatcher.h"

namespace bf {

namespace {

std::vector<Text> AllMatches(const RegexMatcher& matcher) {
  std::vector<Text> matches;
  // Matches are numbered from 1 to Count inclusive.
  for (int i = 1; i <= matcher.Count(); ++i) matches.push_back(matcher.MatchText(i));
  return matches;
}

}  // namespace

TEST(RegexMatcher, SystemPatternsWithDefaultOptions) {
  struct Case {
    const char* name;
    Text pattern;
    Text subject;
    std::vector<Text> matches;
  };
  // The pattern needs two slash-separated parts after the scheme before a one-character folder,
  // and the greedy stars settle on the last such folder.
  const Text base = "http://.*/.*/./";
  const Text pages = "pages/.*jpg";
  const Case cases[] = {
      {"start page in a one-char folder",
       base,
       "http://host/shelf/vol7/1/Default.html",
       {"http://host/shelf/vol7/1/"}},
      {"scheme in capitals",
       base,
       "HTTP://HOST/shelf/vol7/1/Default.html",
       {"HTTP://HOST/shelf/vol7/1/"}},
      {"last one-char folder wins",
       base,
       "http://host/ab/c/de/Default.html",
       {"http://host/ab/c/"}},
      {"two-char folder only", base, "http://host/shelf/vol7/12/Default.html", {}},
      {"one-char first path segment does not count", base, "http://host/a/xx/Default.html", {}},
      {"one name per line",
       pages,
       "pages/1.jpg\npages/2.jpg\npages/10.jpg\n",
       {"pages/1.jpg", "pages/2.jpg", "pages/10.jpg"}},
      {"names in capitals", pages, "PAGES/1.JPG\npages/2.Jpg", {"PAGES/1.JPG", "pages/2.Jpg"}},
      {"xml with CRLF lines",
       pages,
       "<pages>\r\n<page src=\"pages/1.jpg\" />\r\n<page src=\"pages/2.jpg\" />\r\n</pages>",
       {"pages/1.jpg", "pages/2.jpg"}},
      {"two names on one line give one spanning match",
       pages,
       "pages/1.jpg pages/2.jpg\npages/3.jpg",
       {"pages/1.jpg pages/2.jpg", "pages/3.jpg"}},
      {"no match runs across a line break", pages, "pages/1.\njpg\npages/\n2.jpg", {}},
      {"legacy code page subject",
       pages,
       "<\xB5\xDA"
       "1\xD2\xB3 src=\"pages/1.jpg\"/>\n<\xFF src=\"pages/2.jpg\"/>",
       {"pages/1.jpg", "pages/2.jpg"}},
  };
  for (const Case& c : cases) {
    RegexMatcher matcher;
    // Only the pattern and subject are passed, so case is ignored and the search runs multiline
    // and global.
    EXPECT_TRUE(matcher.Create(c.pattern, c.subject)) << c.name;
    EXPECT_EQ(AllMatches(matcher), c.matches) << c.name;
  }
}

TEST(RegexMatcher, OptionsReachTheEngine) {
  RegexMatcher matcher;
  // The third argument makes the search case-sensitive, so "PAGES/1.JPG" no longer matches.
  EXPECT_TRUE(matcher.Create("pages/.*jpg", "PAGES/1.JPG\npages/2.jpg", true));
  EXPECT_EQ(AllMatches(matcher), std::vector<Text>{"pages/2.jpg"});
  matcher.Create("^b$", "a\nb\nc");
  EXPECT_EQ(matcher.Count(), 1);
  // The fourth argument turns multiline off, so ^ and $ hold only at the ends of the whole
  // subject.
  matcher.Create("^b$", "a\nb\nc", false, false);
  EXPECT_EQ(matcher.Count(), 0);
  // The fifth argument turns global off, so only the first "b" is kept.
  matcher.Create("b", "abcb", false, true, false);
  EXPECT_EQ(AllMatches(matcher), std::vector<Text>{"b"});
}

TEST(RegexMatcher, EmptyResultsBeforeCreateAndOnFailure) {
  RegexMatcher fresh;
  int position = 5;
  EXPECT_EQ(fresh.GetPattern(), "");
  EXPECT_EQ(fresh.Count(), 0);
  EXPECT_EQ(fresh.MatchText(1, position), "");
  // With no subject kept there is nothing to search, so the position is -2.
  EXPECT_EQ(position, -2);
  EXPECT_EQ(fresh.SubMatchText(1, 1), "");
  EXPECT_EQ(fresh.SubMatchCount(), 0);
  EXPECT_EQ(fresh.Replace("x"), "");

  RegexMatcher matcher;
  ASSERT_TRUE(matcher.Create("pages/.*jpg", "pages/1.jpg"));
  // An unclosed group does not compile: false, nothing of the previous run is left,
  // and the pattern can still be read back.
  EXPECT_FALSE(matcher.Create("(pages/.*jpg", "pages/1.jpg"));
  EXPECT_EQ(matcher.Count(), 0);
  EXPECT_EQ(matcher.MatchText(1), "");
  EXPECT_EQ(matcher.SubMatchCount(), 0);
  EXPECT_EQ(matcher.GetPattern(), "(pages/.*jpg");
  EXPECT_EQ(matcher.Replace("x"), "");
  // The subject is kept also then, so a position search still sees it.
  EXPECT_EQ(matcher.MatchText(1, position), "");
  // The empty text is found at the start of the kept, non-empty subject.
  EXPECT_EQ(position, 0);

  // A subject without the pattern still gives a match list.
  EXPECT_TRUE(matcher.Create("pages/.*jpg", "<pages></pages>"));
  EXPECT_EQ(matcher.Count(), 0);
  EXPECT_EQ(matcher.MatchText(1), "");
}

TEST(RegexMatcher, MatchNumbersOutsideTheListGiveEmptyText) {
  RegexMatcher matcher;
  matcher.Create("(b)", "abcb");
  ASSERT_EQ(matcher.Count(), 2);
  // Every number outside 1..2, including the extremes, gives empty text, and searching for that
  // empty text lands at 0.
  for (int index : {0, 3, -1, INT_MIN, INT_MAX}) {
    int position = 5;
    EXPECT_EQ(matcher.MatchText(index), "") << index;
    EXPECT_EQ(matcher.MatchText(index, position), "") << index;
    EXPECT_EQ(position, 0) << index;
    EXPECT_EQ(matcher.SubMatchText(index, 1), "") << index;
  }
  for (int subIndex : {0, 2, -1, INT_MIN}) {
    EXPECT_EQ(matcher.SubMatchText(1, subIndex), "") << subIndex;
  }
  int position = 5;
  // With an empty subject the empty text cannot be found, so the position becomes -2.
  matcher.Create("a", "");
  EXPECT_EQ(matcher.MatchText(1, position), "");
  EXPECT_EQ(position, -2);
}

TEST(RegexMatcher, SubMatches) {
  RegexMatcher matcher;
  // The matches are "b" at 1 and "a" at 3. Unlike the engine's SubMatches, SubMatchText gives the
  // same empty text for a group that took no part and for one that captured nothing.
  ASSERT_TRUE(matcher.Create("(a)|(b)()", "xb a"));
  EXPECT_EQ(matcher.SubMatchCount(), 3);
  EXPECT_EQ(matcher.SubMatchText(1, 1), "");  // took no part
  EXPECT_EQ(matcher.SubMatchText(1, 2), "b");
  EXPECT_EQ(matcher.SubMatchText(1, 3), "");  // captured the empty text
  EXPECT_EQ(matcher.SubMatchText(2, 1), "a");
  EXPECT_EQ(matcher.SubMatchText(2, 2), "");

  matcher.Create("pages/.*jpg", "pages/1.jpg");
  EXPECT_EQ(matcher.SubMatchCount(), 0);
  matcher.Create("(x)", "abc");
  // With no match the count is 0 even though the pattern has a group.
  EXPECT_EQ(matcher.SubMatchCount(), 0);
}

TEST(RegexMatcher, PositionsAreByteOffsetsIntoTheSubject) {
  struct Case {
    const char* name;
    Text pattern;
    Text subject;
    bool caseSensitive;
    int index;
    int subIndex;  // 0: the whole match
    Text text;
    int position;
  };
  // The second UTF-8 "ab" lands at 10, not 7, because the search starts where the match begins.
  // With case ignored, the group "b" is first found as "B" at 1 before the real group at 3, and an
  // empty match at the end leaves nothing to search, so it gives -2.
  const Case cases[] = {
      {"single-byte text: FirstIndex", "pages/.*jpg", "pages/1.jpg\nxx pages/2.jpg", false, 2, 0,
       "pages/2.jpg", 15},
      {"first match", "pages/.*jpg", "pages/1.jpg\nxx pages/2.jpg", false, 1, 0, "pages/1.jpg", 0},
      {"legacy code page: FirstIndex in bytes", "b", "\xC4\xE3\xBA\xC3 b", false, 1, 0, "b", 5},
      // FirstIndex counts characters (4 and 7); the position is the byte offset.
      {"UTF-8 text, first", "ab", "äöü ab ab", false, 1, 0, "ab", 7},
      {"UTF-8 text, an equal text before it", "ab", "äöü ab ab", false, 2, 0, "ab", 10},
      // A group's text is searched from the start of its match, letters ignoring case
      // when the match did.
      {"group, ignoring case", "b.(b)", "xBab", false, 1, 1, "b", 1},
      {"group, case-sensitive", "B.(b)", "xBab", true, 1, 1, "b", 3},
      // An empty text is found at the start of any non-empty part of the subject.
      {"empty match inside", "x*", "ab", false, 2, 0, "", 0},
      {"empty match at the end", "x*", "ab", false, 3, 0, "", -2},
      {"group that took no part", "(a)|b", "xb", false, 1, 1, "", 0},
  };
  for (const Case& c : cases) {
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.Create(c.pattern, c.subject, c.caseSensitive)) << c.name;
    int position = 99;
    const Text text = c.subIndex == 0 ? matcher.MatchText(c.index, position)
                                      : matcher.SubMatchText(c.index, c.subIndex, position);
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(position, c.position) << c.name;
  }
}

TEST(RegexMatcher, QuotePlaceholder) {
  const Text subject = "<page src=\"pages/1.jpg\" />";
  RegexMatcher matcher;
  // The sixth argument rewrites each "#引号" into a double quote before compiling, and GetPattern
  // returns the rewritten pattern.
  EXPECT_TRUE(matcher.Create("src=#引号(.*)#引号", subject, false, true, true, true));
  EXPECT_EQ(matcher.GetPattern(), "src=\"(.*)\"");
  EXPECT_EQ(matcher.SubMatchText(1, 1), "pages/1.jpg");

  EXPECT_TRUE(matcher.Create("src=#引号(.*)#引号", subject));
  EXPECT_EQ(matcher.GetPattern(), "src=#引号(.*)#引号");
  // Without the flag the placeholder stays literal text, which the subject does not contain.
  EXPECT_EQ(matcher.Count(), 0);

  struct Case {
    Text pattern;
    Text written;
  };
  // Only the complete "#引号" sequence is replaced; a lone "#" or a partial sequence is kept as
  // written.
  const Case cases[] = {
      {"引#引号号", "引\"号"},
      {"##引号#引号#引", "#\"\"#引"},
      {"#引号", "\""},
      // A legacy lead byte before "#" does not swallow it.
      {"\xE5#引号", "\xE5\""},
      {"#引", "#引"},
  };
  for (const Case& c : cases) {
    // An empty subject is enough here, since only the written pattern is checked.
    matcher.Create(c.pattern, "", false, true, true, true);
    EXPECT_EQ(matcher.GetPattern(), c.written) << c.pattern;
  }
}

TEST(RegexMatcher, ReplaceStartsFromTheUnchangedSubject) {
  RegexMatcher matcher;
  matcher.Create("b", "abcB");
  // Each Replace starts again from the subject given to Create, so earlier replacements never add
  // up.
  EXPECT_EQ(matcher.Replace("x"), "axcx");
  EXPECT_EQ(matcher.Replace("[$&]"), "a[b]c[B]");
  // Without a replacement argument, the matches are removed.
  EXPECT_EQ(matcher.Replace(), "ac");
  // Replacing leaves the match list as Create made it.
  EXPECT_EQ(AllMatches(matcher), (std::vector<Text>{"b", "B"}));

  matcher.Create("b", "abcB", false, true, false);
  // With global off, only the first match is replaced.
  EXPECT_EQ(matcher.Replace("x"), "axcB");
}

TEST(RegexMatcher, CopySharesThenGoesItsOwnWay) {
  RegexMatcher original;
  original.Create("b+", "abbcb");
  RegexMatcher copy(original);
  EXPECT_EQ(copy.GetPattern(), "b+");
  EXPECT_EQ(AllMatches(copy), (std::vector<Text>{"bb", "b"}));

  // Create on the copy gives it new results and leaves the original's pattern, matches and
  // positions as they were.
  copy.Create("c", "cc c");
  EXPECT_EQ(copy.Count(), 3);
  EXPECT_EQ(original.GetPattern(), "b+");
  EXPECT_EQ(AllMatches(original), (std::vector<Text>{"bb", "b"}));
  int position = 0;
  EXPECT_EQ(original.MatchText(2, position), "b");
  EXPECT_EQ(position, 4);

  RegexMatcher assigned;
  assigned = original;
  {
    RegexMatcher gone(original);
    // Assigning a fresh matcher empties the original, while the assigned matcher and the destroyed
    // copy do not depend on it.
    original = RegexMatcher();
  }
  EXPECT_EQ(original.Count(), 0);
  EXPECT_EQ(AllMatches(assigned), (std::vector<Text>{"bb", "b"}));
  EXPECT_EQ(assigned.Replace("-"), "a-c-");
}

}  // namespace bf
