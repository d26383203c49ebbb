#include <gtest/gtest.h>

#include <vector>

#include "book/BookPlan.h"
#include "book/FileChecks.h"
#include "regex/RegexMatcher.h"

namespace bf {

namespace {

std::vector<Text> Matches(const Text& pattern, const Text& subject) {
  RegexMatcher matcher;
  matcher.Create(pattern, subject);
  std::vector<Text> matches;
  for (int i = 1; i <= matcher.Count(); ++i) matches.push_back(matcher.MatchText(i));
  return matches;
}

TEST(PageListPattern, FindsEveryNameWholeAndAlone) {
  struct Case {
    const char* list;
    std::vector<Text> names;
  };
  const Case cases[] = {
      {"pages/1.jpg\npages/2.jpg\n", {"pages/1.jpg", "pages/2.jpg"}},
      {"pages/1.jpg\r\npages/2.jpg\r\n", {"pages/1.jpg", "pages/2.jpg"}},
      {R"(<p src="pages/1.jpg"/><p src="pages/2.jpg"/>)", {"pages/1.jpg", "pages/2.jpg"}},
      {R"(["pages/1.jpg",'pages/2.jpg'])", {"pages/1.jpg", "pages/2.jpg"}},
      {"pages/1.jpg pages/2.jpg,pages/3.jpg;pages/4.jpg|pages/5.jpg\tpages/6.jpg",
       {"pages/1.jpg", "pages/2.jpg", "pages/3.jpg", "pages/4.jpg", "pages/5.jpg", "pages/6.jpg"}},
      // "jpg" inside a folder or file name does not end the name.
      {"pages/jpg1/2.jpg pages/a.jpg.jpg pages/b.jpg/c.jpg pages/jpg-x.jpg",
       {"pages/jpg1/2.jpg", "pages/a.jpg.jpg", "pages/b.jpg/c.jpg", "pages/jpg-x.jpg"}},
      {"pages/第1页jpg/封面.jpg", {"pages/第1页jpg/封面.jpg"}},
      {"PAGES/1.JPG Pages/2.Jpg", {"PAGES/1.JPG", "Pages/2.Jpg"}},
      {"pages/a,b.jpg", {"pages/a,b.jpg"}},
      // Text after a name that happens to hold "jpg" stays out of it.
      {"<p>pages/1.jpg</p> <!-- jpg -->", {"pages/1.jpg"}},
      {"pages/1.jpg?v=jpg url(pages/2.jpg) pages/3.jpg#jpg",
       {"pages/1.jpg", "pages/2.jpg", "pages/3.jpg"}},
      {"pages/1.png pages/2.gif\n", {}},
      // Spaces inside a name, but never across the start of the next one.
      {"<page>pages/page 9.jpg</page>\npages/a b c.jpg\n", {"pages/page 9.jpg", "pages/a b c.jpg"}},
      {"pages/1 a.jpg pages/2 b.jpg", {"pages/1 a.jpg", "pages/2 b.jpg"}},
      {"pages/1.png pages/2.jpg", {"pages/2.jpg"}},
      {"pages/1.jpg\tpages/x\ty.jpg", {"pages/1.jpg"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PageNames(c.list), c.names) << c.list;
  }
}

TEST(PageListPattern, OneNamePerLineGivesThePlainPatternsMatches) {
  const Text list =
      "<pages>\n"
      "<page>pages/1.jpg</page>\n"
      "  pages/jpg2/2.jpg\n"
      "PAGES/3.JPG\n"
      "pages/4.jpg.jpg\n"
      "<page src=\"pages/5.jpg\"/>\n"
      "</pages>\n";
  const std::vector<Text> plain = Matches("pages/.*jpg", list);
  EXPECT_EQ(plain.size(), 5u);
  EXPECT_EQ(PageNames(list), plain);
}

TEST(PlainRelativePath, AcceptsOnlyNamesThatStayInside) {
  struct Case {
    const char* path;
    bool plain;
  };
  const Case cases[] = {
      {"pages/1.jpg", true},  {"a/b/c.jpg", true}, {"pages/..jpg", true}, {"", false},
      {"/etc/passwd", false}, {"..", false},       {"a/../b", false},     {"a/./b", false},
      {"a//b", false},        {"a/", false},       {"a\\b", false},       {"C:x", false},
      {"pages/c:/x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPlainRelativePath(c.path), c.plain) << c.path;
}

Bytes Utf16(const std::u16string& text, bool bigEndian, bool mark) {
  Bytes out;
  auto put = [&](char16_t c) {
    const auto hi = static_cast<std::uint8_t>(c >> 8);
    const auto lo = static_cast<std::uint8_t>(c & 0xFF);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  };
  if (mark) put(u'\uFEFF');
  for (char16_t c : text) put(c);
  return out;
}

// Whatever a page list came as, its names are found as UTF-8 text, and a zero byte ends
// nothing.
TEST(PageListText, DecodesWhatTheListIsAndReadsPastZeroBytes) {
  struct Case {
    const char* what;
    Bytes raw;
    std::vector<Text> names;
  };
  const std::u16string xml = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<p>pages/封面.jpg</p>\n";
  const Case cases[] = {
      {"UTF-8 with a mark", TextToBytes("\xEF\xBB\xBFpages/1.jpg\n"), {"pages/1.jpg"}},
      {"UTF-16LE with a mark", Utf16(xml, false, true), {"pages/封面.jpg"}},
      {"UTF-16BE with a mark", Utf16(xml, true, true), {"pages/封面.jpg"}},
      {"UTF-16LE declared, no mark", Utf16(xml, false, false), {"pages/封面.jpg"}},
      {"GBK declared",
       TextToBytes("<?xml version='1.0' encoding='gb2312'?><p>pages/\xB7\xE2\xC3\xE6.jpg</p>"),
       {"pages/封面.jpg"}},
      {"a zero byte between names", Bytes{'p', 'a', 'g', 'e', 's', '/', '1', '.', 'j', 'p', 'g', 0,
                                          'p', 'a', 'g', 'e', 's', '/', '2', '.', 'j', 'p', 'g'},
       {"pages/1.jpg", "pages/2.jpg"}},
  };
  for (const Case& c : cases) EXPECT_EQ(PageNames(PageListText(c.raw)), c.names) << c.what;
}

TEST(BookPlan, PastedAddressesLoseTheWhiteSpaceAround) {
  EXPECT_EQ(TrimAddress("  \thttp://h/a/b/1/Default.html \r\n"), "http://h/a/b/1/Default.html");
  EXPECT_EQ(TrimAddress("http://h/a b/1/x"), "http://h/a b/1/x");
  EXPECT_EQ(TrimAddress(" \n "), "");
  // What Notepad writes at the top of a file, and what a copy from a web page brings along.
  EXPECT_EQ(TrimAddress("\xEF\xBB\xBFhttps://h/a/b/1/x"), "https://h/a/b/1/x");
  EXPECT_EQ(TrimAddress("\xC2\xA0\xE2\x80\x8Bhttps://h/a/b/1/x\xE2\x80\x8B\xC2\xA0"),
            "https://h/a/b/1/x");
}

// Scheme, host and base URL come from one reading of a clean address; any other is refused
// before anything is made or sent.
TEST(BookPlan, OnlyACleanWebAddressNamesABook) {
  for (const char* address : {
           "\xEF\xBB\xBFhttps://127.0.0.1:8443/shelf/vol7/1/Default.html",
           "x https://h/shelf/vol7/1/Default.html",
           "\x01https://h/shelf/vol7/1/Default.html",
           "http://h/ab/cd/ef\nhttps://evil/shelf/vol7/1/Default.html",
           "https://user:pw@h/shelf/vol7/1/Default.html",
           "https://h/shelf/vol7/1/Default\xE2\x80\xAE.html",
       }) {
    const BookPlan plan = PlanBook(address, address);
    EXPECT_EQ(plan.problem, AddressProblem::kNotWebAddress) << address;
    EXPECT_FALSE(IsCleanWebAddress(address)) << address;
  }
  const Text clean = "https://h/shelf/vol7/1/Default.html";
  EXPECT_TRUE(IsCleanWebAddress(clean));
  EXPECT_TRUE(PlanBook(TrimAddress("\xEF\xBB\xBF" + clean), clean).Usable());
  // A folder name from the second reading with a control character is no plain folder.
  EXPECT_EQ(PlanBook(clean, "https://h/shelf/vol\x1b[2J/1/x").problem,
            AddressProblem::kBookFolderNotPlain);
}

// A host name in any script names a book as its ASCII form would, the book folder still
// coming from the path; one without an ASCII form is refused with a reason of its own.
TEST(BookPlan, AnInternationalHostNameNamesABookUnlessItHasNoAsciiForm) {
  const Text usable = "http://bücher.example/书/vol7/1/Default.html";
  const BookPlan plan = PlanBook(usable, usable);
  EXPECT_TRUE(plan.Usable());
  EXPECT_EQ(plan.folderName, "书vol7");
  EXPECT_EQ(plan.baseUrl, "http://bücher.example/书/vol7/1/");

  struct Case {
    const char* address;
    AddressProblem problem;
  };
  const Case cases[] = {
      {"http://a☃.example/shelf/vol7/1/Default.html", AddressProblem::kHostNameNotUsable},
      {"https://b\374cher.example:8443/shelf/vol7/1/Default.html",
       AddressProblem::kHostNameNotUsable},
      // A user name stays the reason, whatever it is written in.
      {"http://a☃@h/shelf/vol7/1/Default.html", AddressProblem::kNotWebAddress},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlanBook(c.address, c.address).problem, c.problem) << c.address;
    EXPECT_EQ(WebAddressProblem(c.address), c.problem) << c.address;
  }
}

TEST(BookPlan, BaseUrlAndFolderFromTheAddress) {
  const BookPlan plan =
      PlanBook("http://h:81/shelf/vol7/1/Default.html", "http://h:81/shelf/vol7/1/Default.html");
  EXPECT_TRUE(plan.Usable());
  EXPECT_EQ(plan.baseUrl, "http://h:81/shelf/vol7/1/");
  EXPECT_EQ(plan.folderName, "shelfvol7");
  EXPECT_EQ(PageNames("pages/1.jpg\npages/2.jpg\n"),
            (std::vector<Text>{"pages/1.jpg", "pages/2.jpg"}));
}

// The secure scheme in any letter case; a plain address keeps the base URL it always had,
// other schemes name no book.
TEST(BookPlan, SecureAddressesAndOtherSchemes) {
  struct Case {
    const char* address;
    const char* baseUrl;
  };
  const Case cases[] = {
      {"https://h/shelf/vol7/1/Default.html", "https://h/shelf/vol7/1/"},
      {"HTTPS://h:8443/shelf/vol7/1/Default.html", "HTTPS://h:8443/shelf/vol7/1/"},
      {"http://h/shelf/vol7/1/pages/2/x.html", "http://h/shelf/vol7/1/pages/2/"},
      {"ftp://h/shelf/vol7/1/Default.html", ""},
      {"HTTP://h/shelf/vol7/1/Default.html", "HTTP://h/shelf/vol7/1/"},
  };
  for (const Case& c : cases) {
    const BookPlan plan = PlanBook(c.address, c.address);
    EXPECT_EQ(plan.baseUrl, c.baseUrl) << c.address;
    EXPECT_EQ(plan.Usable(), *c.baseUrl != '\0') << c.address;
  }
}

TEST(LooksLikeImage, KnowsImageStartsFromPagesThatAreNone) {
  for (const char* image : {"\xFF\xD8\xFF\xE0", "\x89PNG\r\n\x1A\n..", "GIF89a", "BM6",
                            "RIFF\x01\x02\x03\x04WEBPVP8"}) {
    EXPECT_TRUE(LooksLikeImage(image)) << image;
  }
  for (const char* other :
       {"", "<html>", "\xFF\xD8", "RIFF\x01\x02\x03\x04WAVE", "{\"error\":1}"}) {
    EXPECT_FALSE(LooksLikeImage(other)) << other;
  }
}

}  // namespace

}  // namespace bf
