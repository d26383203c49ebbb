// index.html opened in headless Chromium: what is on screen after opening and after keys.
// One browser serves every visit (starting it is the slow part), in table order, sharing
// one profile: a visit without a fragment finds the page the previous visit left.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "reader/Reader.h"
#include "tests/reader/ReaderTestSupport.h"
#include "tests/reader/ReaderTools.h"

namespace bf {
namespace {

constexpr int kPages = 6;
constexpr int kMissingPage = 4;

// The colour at the centre of each shown page matches the pages' own colours.
void ExpectColours(const std::string& colours, const std::vector<int>& pages) {
  std::istringstream in(colours);
  std::string one;
  for (int page : pages) {
    ASSERT_TRUE(std::getline(in, one, ',')) << colours;
    if (page == kMissingPage) continue;  // a placeholder, checked by its text
    const SolidJpegOptions want = PageColour(page);
    int r, g, b;
    ASSERT_EQ(std::sscanf(one.c_str(), "%d.%d.%d", &r, &g, &b), 3) << one;
    EXPECT_NEAR(r, want.r, 8) << "page " << page;
    EXPECT_NEAR(g, want.g, 8) << "page " << page;
    EXPECT_NEAR(b, want.b, 8) << "page " << page;
  }
}

TEST(Viewer, ShowsTurnsAndRemembersPagesInChromium) {
  ASSERT_TRUE(HaveTool("chromium")) << "chromium is missing: run scripts/install-deps.sh";
  ASSERT_TRUE(HaveTool("python3")) << "python3 is missing: run scripts/install-deps.sh";
  const TempDir dir;
  const Text title =
      "<img src=x onerror=\"document.title='hit'\"></script><b>Bold</b> \xE2\x80\xA8 \xE4\xB8\xAD";
  ReaderBook book{dir.Path(), title, {}};
  for (int n = 1; n <= kPages; ++n) {
    book.pages.push_back("pages/" + std::to_string(n) + ".jpg");
    SolidJpegOptions o = PageColour(n);
    o.width = 200;
    o.height = 300;
    if (n != kMissingPage) WritePage(dir.Path(), book.pages.back(), SolidJpeg(o));
  }
  const ReaderReport report = WriteReader(book, {true, false, false});
  ASSERT_EQ(report.written, std::vector<Text>{"index.html"});

  struct Visit {
    const char* name;
    const char* size;
    const char* fragment;
    const char* keys;
    std::vector<int> shown;
    const char* hash;
  } visits[] = {
      {"cover", "1280x800", "", "", {1}, "#page=1"},
      {"arrows", "1280x800", "", "ArrowRight+ArrowRight+ArrowRight+ArrowLeft", {4, 5}, "#page=4"},
      {"remembered", "1280x800", "", "", {4, 5}, "#page=4"},
      {"fragment", "1280x800", "page=3", "", {2, 3}, "#page=3"},
      {"narrow", "480x800", "page=5", "ArrowRight", {6}, "#page=6"},
      {"narrowKeys", "480x800", "page=2", "End+PageUp+Space+Home", {1}, "#page=1"},
  };
  std::string command = "python3 " + Quote(BF_VIEWER_PROBE) + " " + Quote((dir / "index.html").string());
  for (const Visit& v : visits) {
    command += " --visit " + Quote(std::string(v.name) + "," + v.size + "," + v.fragment + "," + v.keys);
  }
  const CommandResult run = RunCommand(command);
  ASSERT_EQ(run.status, 0) << run.output;
  std::map<std::string, std::string> seen;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) seen[line.substr(0, eq)] = line.substr(eq + 1);
  }

  for (const Visit& v : visits) {
    SCOPED_TRACE(v.name);
    const std::string at = std::string(v.name) + ".";
    std::string shown;
    for (int p : v.shown) shown += (shown.empty() ? "" : ",") + std::to_string(p);
    EXPECT_EQ(seen[at + "shown"], shown);
    ExpectColours(seen[at + "colours"], v.shown);
    EXPECT_EQ(seen[at + "hash"], v.hash);
    // The box shows the pages on screen, a spread's both; without labels the count is the total.
    std::string onScreen;
    for (int p : v.shown) onScreen += (onScreen.empty() ? "" : "\u2013") + std::to_string(p);
    EXPECT_EQ(seen[at + "page_box"], onScreen);
    EXPECT_EQ(seen[at + "page_count"], "/ 6");
    // Pages of 200 × 300 are shown at their own size, not blown up to fill the window.
    EXPECT_EQ(seen[at + "zoom"], "100%");
    // The title is text everywhere: nothing of it became an element or ran.
    EXPECT_EQ(seen[at + "heading"], title);
    EXPECT_EQ(seen[at + "title"], title);
    EXPECT_EQ(seen[at + "heading_children"], "0");
  }
  EXPECT_NE(seen["arrows.missing"].find("pages/4.jpg"), std::string::npos) << seen["arrows.missing"];
  EXPECT_EQ(seen["cover.missing"], "");
}

// A book that reads from right to left with labels of its own, and one shown a page at a time.
TEST(Viewer, FollowsTheBooksDirectionLayoutAndLabelsInChromium) {
  ASSERT_TRUE(HaveTool("chromium")) << "chromium is missing: run scripts/install-deps.sh";
  ASSERT_TRUE(HaveTool("python3")) << "python3 is missing: run scripts/install-deps.sh";
  const TempDir dir;
  const Text title = "Right <b>to</b> left";
  const Text injection = "</script><img src=x onerror=\"document.title='hit'\">";
  const std::vector<Text> labels = {"Cover", "ii", injection, "f. 1r", "", "\xE4\xB8\xAD 6"};
  ReaderBook rtl{dir / "rtl", title, {}};
  ReaderBook single{dir / "single", title, {}};
  for (int n = 1; n <= kPages; ++n) {
    const Text name = "pages/" + std::to_string(n) + ".jpg";
    SolidJpegOptions o = PageColour(n);
    o.width = 200;
    o.height = 300;
    for (ReaderBook* book : {&rtl, &single}) {
      book->pages.push_back(name);
      WritePage(book->folder, name, SolidJpeg(o));
    }
  }
  rtl.pageLabels = labels;
  rtl.rightToLeft = true;
  rtl.paged = true;
  single.paged = false;
  for (const ReaderBook& book : {rtl, single}) {
    ASSERT_EQ(WriteReader(book, {true, false, false}).written, std::vector<Text>{"index.html"});
  }
  // The label is data in the page, never markup.
  const std::string html = AsString(ReadFileBytes(dir / "rtl" / "index.html"));
  EXPECT_NE(html.find(R"("l":"\u003c/script\u003e\u003cimg src=x onerror=\"document.title='hit'\"\u003e")"),
            std::string::npos);
  EXPECT_EQ(html.find(injection), std::string::npos);

  struct Visit {
    const char* name;
    const char* fragment;
    const char* keys;
    const char* book;
    std::vector<int> shown;
    const char* onscreen;  // left to right
    int current;           // the page read, in the fragment
    std::string pageBox;   // the labels of the pages on screen
    const char* pageCount;
  } visits[] = {
      {"cover", "page=1", "", "rtl", {1}, "1", 1, "Cover", "(1 / 6)"},
      {"spread", "page=2", "", "rtl", {2, 3}, "3,2", 2, "ii\u2013" + injection, "(2\u20133 / 6)"},
      {"leftIsForward",
       "page=2",
       "ArrowLeft",
       "rtl",
       {4, 5},
       "5,4",
       4,
       "f. 1r\u20135",
       "(4\u20135 / 6)"},
      {"rightIsBack",
       "page=5",
       "ArrowRight",
       "rtl",
       {2, 3},
       "3,2",
       2,
       "ii\u2013" + injection,
       "(2\u20133 / 6)"},
      {"nextButton",
       "page=1",
       "#next",
       "rtl",
       {2, 3},
       "3,2",
       2,
       "ii\u2013" + injection,
       "(2\u20133 / 6)"},
      {"injection",
       "page=3",
       "",
       "rtl",
       {2, 3},
       "3,2",
       3,
       "ii\u2013" + injection,
       "(2\u20133 / 6)"},
      {"unlabelled", "page=5", "", "rtl", {4, 5}, "5,4", 5, "f. 1r\u20135", "(4\u20135 / 6)"},
      {"typedLabel", "page=1", "=f. 1r", "rtl", {4, 5}, "5,4", 4, "f. 1r\u20135", "(4\u20135 / 6)"},
      {"typedNumber", "page=1", "=6", "rtl", {6}, "6", 6, "\xE4\xB8\xAD 6", "(6 / 6)"},
      {"onePage", "page=2", "ArrowRight", "single", {3}, "3", 3, "3", "/ 6"},
  };
  std::string command = "python3 " + Quote(BF_VIEWER_PROBE) + " " + Quote((dir / "rtl" / "index.html").string());
  for (const Visit& v : visits) {
    command += " --visit " + Quote(std::string(v.name) + ",1280x800," + v.fragment + "," + v.keys + "," +
                                   (dir / v.book / "index.html").string());
  }
  const CommandResult run = RunCommand(command);
  ASSERT_EQ(run.status, 0) << run.output;
  std::map<std::string, std::string> seen;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) seen[line.substr(0, eq)] = line.substr(eq + 1);
  }

  for (const Visit& v : visits) {
    SCOPED_TRACE(v.name);
    const std::string at = std::string(v.name) + ".";
    std::string shown;
    for (int p : v.shown) shown += (shown.empty() ? "" : ",") + std::to_string(p);
    EXPECT_EQ(seen[at + "shown"], shown);
    ExpectColours(seen[at + "colours"], v.shown);
    EXPECT_EQ(seen[at + "onscreen"], v.onscreen);
    EXPECT_EQ(seen[at + "hash"], "#page=" + std::to_string(v.current));
    EXPECT_EQ(seen[at + "page_box"], v.pageBox);
    EXPECT_EQ(seen[at + "page_count"], v.pageCount);
    EXPECT_EQ(seen[at + "title"], title);
    EXPECT_EQ(seen[at + "heading_children"], "0");
    // The buttons sit the way the book turns: forward on the left when it reads leftward.
    EXPECT_EQ(seen[at + "buttons"], std::string(v.book) == "rtl" ? "last,next,prev,first" : "first,prev,next,last");
  }
}

// A 20-page book whose labels are not its numbers (i, ii, then 1 to 18), in a browser that
// shows scrollbars: the box names the pages on screen and the count their place; a label no
// page has is said to be none; one page or two is the reader's choice, kept in the address;
// the thumbnail strip's scrollbar leaves the current frame whole; a phone's toolbar is one row.
TEST(Viewer, NamesThePlaceAndKeepsTheReadersChoicesInChromium) {
  ASSERT_TRUE(HaveTool("chromium")) << "chromium is missing: run scripts/install-deps.sh";
  ASSERT_TRUE(HaveTool("python3")) << "python3 is missing: run scripts/install-deps.sh";
  constexpr int kBookPages = 20;
  const TempDir dir;
  ReaderBook book{dir.Path(), "Labels", {}};
  for (int n = 1; n <= kBookPages; ++n) {
    book.pages.push_back("pages/" + std::to_string(n) + ".jpg");
    book.pageLabels.push_back(n == 1 ? "i" : n == 2 ? "ii" : std::to_string(n - 2));
    SolidJpegOptions o = PageColour(n);
    o.width = 200;
    o.height = 300;
    WritePage(dir.Path(), book.pages.back(), SolidJpeg(o));
  }
  ASSERT_EQ(WriteReader(book, {true, false, false}).written, std::vector<Text>{"index.html"});

  struct Visit {
    const char* name;
    const char* size;
    const char* fragment;
    const char* keys;
    const char* shown;
    const char* hash;
    const char* pageBox;
    const char* pageCount;
  } visits[] = {
      {"fragment", "1280x800", "page=10", "", "10,11", "#page=10", "8\u20139", "(10\u201311 / 20)"},
      {"second", "1280x800", "page=2", "", "2,3", "#page=2", "ii\u20131", "(2\u20133 / 20)"},
      {"unknownLabel", "1280x800", "page=10", "!=zz", "10,11", "#page=10", "8\u20139",
       "(10\u201311 / 20)"},
      {"outOfRange", "1280x800", "page=10", "!=21", "10,11", "#page=10", "8\u20139",
       "(10\u201311 / 20)"},
      {"onePage", "1280x800", "page=10", "#spreadButton", "10", "#page=10&view=single", "8",
       "(10 / 20)"},
      {"keptOnePage", "1280x800", "page=10&view=single", "ArrowRight", "11", "#page=11&view=single",
       "9", "(11 / 20)"},
      {"twoOnAPhone", "375x700", "page=4", "D", "4,5", "#page=4&view=double", "2\u20133",
       "(4\u20135 / 20)"},
      {"phone", "375x700", "page=4", "", "4", "#page=4", "2", "(4 / 20)"},
      {"thumbs", "1280x800", "page=20", "!T", "20", "#page=20", "18", "(20 / 20)"},
  };
  std::string command =
      "python3 " + Quote(BF_VIEWER_PROBE) + " --scrollbars " + Quote((dir / "index.html").string());
  for (const Visit& v : visits) {
    command +=
        " --visit " + Quote(std::string(v.name) + "," + v.size + "," + v.fragment + "," + v.keys);
  }
  const CommandResult run = RunCommand(command);
  ASSERT_EQ(run.status, 0) << run.output;
  std::map<std::string, std::string> seen;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) seen[line.substr(0, eq)] = line.substr(eq + 1);
  }
  for (const Visit& v : visits) {
    SCOPED_TRACE(v.name);
    const std::string at = std::string(v.name) + ".";
    EXPECT_EQ(seen[at + "shown"], v.shown);
    EXPECT_EQ(seen[at + "hash"], v.hash);
    EXPECT_EQ(seen[at + "page_box"], v.pageBox);
    EXPECT_EQ(seen[at + "page_count"], v.pageCount);
  }
  EXPECT_EQ(seen["unknownLabel.note"],
            "\xE6\xB2\xA1\xE6\x9C\x89\xE8\xBF\x99\xE4\xB8\x80\xE9\xA1\xB5\xEF\xBC\x9Azz");
  EXPECT_EQ(seen["outOfRange.note"],
            "\xE6\xB2\xA1\xE6\x9C\x89\xE8\xBF\x99\xE4\xB8\x80\xE9\xA1\xB5\xEF\xBC\x9A"
            "21");
  EXPECT_EQ(seen["fragment.note"], "");
  // One row of buttons on a phone, as on a desktop.
  EXPECT_LE(std::stoi(seen["phone.bar_height"]), 44) << seen["phone.bar_height"];
  EXPECT_EQ(seen["phone.bar_height"], seen["fragment.bar_height"]);
  EXPECT_EQ(seen["phone.bar_clipped"], "0");
  EXPECT_EQ(seen["twoOnAPhone.bar_clipped"], "0");
  // The strip's scrollbar lies below the current frame, not over it.
  ASSERT_NE(seen["thumbs.thumb_room"], "");
  EXPECT_GE(std::stoi(seen["thumbs.thumb_room"]), 0);
}

// A book with three levels of parts and its library's words beside a flipbook with neither:
// the contents list in order (a part past the last page left out) jumps to the spread holding
// the part, by keys or a tap; a hostile title is text; the About box shows only what is given,
// a web address as a link and nothing else; the flipbook has no button for either.
TEST(Viewer, ListsThePartsAndTellsAboutTheBookInChromium) {
  ASSERT_TRUE(HaveTool("chromium")) << "chromium is missing: run scripts/install-deps.sh";
  ASSERT_TRUE(HaveTool("python3")) << "python3 is missing: run scripts/install-deps.sh";
  constexpr int kBookPages = 12;
  const TempDir dir;
  const Text title = "Hours";
  const Text hostile = "</script><img src=x onerror=\"document.title='hit'\">\xE2\x80\xA8!";
  ReaderBook book{dir / "iiif", title, {}};
  ReaderBook flipbook{dir / "flipbook", title, {}};
  for (int n = 1; n <= kBookPages; ++n) {
    const Text name = "pages/" + std::to_string(n) + ".jpg";
    SolidJpegOptions o = PageColour(n);
    o.width = 200;
    o.height = 300;
    for (ReaderBook* b : {&book, &flipbook}) {
      b->pages.push_back(name);
      WritePage(b->folder, name, SolidJpeg(o));
    }
  }
  book.contents = {
      {"Front matter", 0},
      {"Part I", 2, {{"Chapter 1", 2, {{"Section 1.1", 4}, {"Section 1.2", 6}}}, {"Chapter 2", 7}}},
      {hostile, 8},
      {"Part II", 9, {{"Appendix", 40}}},
      {"Beyond", kBookPages},
  };
  book.about = {"Ann <Author>", "Prayers, <b>not bold</b>", "javascript:document.title='hit'",
                "Attribution: The <i>Library</i>", "de",
                "http://127.0.0.1:9/book/manifest.json?a=1&b=2"};
  for (const ReaderBook& b : {book, flipbook}) {
    ASSERT_EQ(WriteReader(b, {true, false, false}).written, std::vector<Text>{"index.html"});
  }
  const std::string html = AsString(ReadFileBytes(dir / "iiif" / "index.html"));
  EXPECT_NE(html.find(R"("\u003c/script\u003e\u003cimg src=x onerror=\"document.title='hit'\"\u003e\u2028!")"),
            std::string::npos);
  EXPECT_EQ(html.find("</script><img"), std::string::npos);

  const std::string parts =
      "1:Front matter@1|1:Part I@3|2:Chapter 1@3|3:Section 1.1@5|3:Section 1.2@7|2:Chapter 2@8|1:" +
      hostile + "@9|1:Part II@10";
  struct Visit {
    const char* name;
    const char* size;
    const char* fragment;
    const char* keys;
    const char* book;
    const char* shown;
    const char* hash;
    const char* panel;    // open at the end
    const char* focused;  // an element's id or a part's name
    const char* buttons;  // in the bar
  } visits[] = {
      {"opened", "1280x800", "page=6", "!C", "iiif", "6,7", "#page=6", "contents", "Section 1.1",
       "contents,about"},
      {"keys", "1280x800", "page=1", "!C+!ArrowDown+!ArrowDown+!ArrowDown+Enter", "iiif", "4,5",
       "#page=5", "", "stage", "contents,about"},
      {"lastUp", "1280x800", "page=1", "!C+!End+!ArrowUp+Enter", "iiif", "8,9", "#page=9", "",
       "stage", "contents,about"},
      {"escape", "1280x800", "page=2", "!C+!Escape", "iiif", "2,3", "#page=2", "",
       "contentsButton", "contents,about"},
      {"about", "1280x800", "page=1", "!I", "iiif", "1", "#page=1", "about", "about",
       "contents,about"},
      // A phone's bar has room for one of the two buttons: the About box is in the contents.
      {"tapOnAPhone", "360x700", "page=1", "!C+#contents .part[data-page='9']", "iiif", "9",
       "#page=9", "", "stage", "contents"},
      {"aboutOnAPhone", "360x700", "page=1", "!C+!#contents .toAbout", "iiif", "1", "#page=1",
       "about", "about", "contents"},
      {"flipbook", "1280x800", "page=1", "!C+!I", "flipbook", "1", "#page=1", "", "stage", ""},
  };
  std::string command = "python3 " + Quote(BF_VIEWER_PROBE) + " " + Quote((dir / "iiif" / "index.html").string());
  for (const Visit& v : visits) {
    command += " --visit " + Quote(std::string(v.name) + "," + v.size + "," + v.fragment + "," + v.keys +
                                   "," + (dir / v.book / "index.html").string());
  }
  const CommandResult run = RunCommand(command);
  ASSERT_EQ(run.status, 0) << run.output;
  std::map<std::string, std::string> seen;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) seen[line.substr(0, eq)] = line.substr(eq + 1);
  }
  for (const Visit& v : visits) {
    SCOPED_TRACE(v.name);
    const std::string at = std::string(v.name) + ".";
    EXPECT_EQ(seen[at + "shown"], v.shown);
    EXPECT_EQ(seen[at + "hash"], v.hash);
    EXPECT_EQ(seen[at + "panel"], v.panel);
    EXPECT_EQ(seen[at + "focused"], v.focused);
    EXPECT_EQ(seen[at + "buttons_shown"], v.buttons);
    EXPECT_EQ(seen[at + "title"], title);
    EXPECT_EQ(seen[at + "markup"], "0");
    // One row of buttons, none past the edge, with or without the two.
    EXPECT_EQ(seen[at + "bar_height"], seen["flipbook.bar_height"]);
    EXPECT_EQ(seen[at + "bar_clipped"], "0");
  }
  EXPECT_EQ(seen["opened.parts"], parts);
  EXPECT_EQ(seen["opened.part_current"], "Section 1.1");
  EXPECT_EQ(seen["keys.page_box"], "4\u20135");
  EXPECT_EQ(seen["flipbook.parts"], "");
  EXPECT_EQ(seen["about.about"],
            "Hours|Attribution: The <i>Library</i>|"
            "\xE4\xBD\x9C\xE8\x80\x85=Ann <Author>|"
            "\xE7\xAE\x80\xE4\xBB\x8B=Prayers, <b>not bold</b>|"
            "\xE8\xAF\xAD\xE8\xA8\x80=\xE5\xBE\xB7\xE8\xAF\xAD (de)|"
            "\xE7\x89\x88\xE6\x9D\x83\xE4\xB8\x8E\xE8\xAE\xB8\xE5\x8F\xAF="
            "javascript:document.title='hit'|"
            "\xE6\x9D\xA5\xE6\xBA\x90=http://127.0.0.1:9/book/manifest.json?a=1&b=2");
  // Only the web address is a link; the other address is text.
  EXPECT_EQ(seen["about.links"], "http://127.0.0.1:9/book/manifest.json?a=1&b=2");
  EXPECT_LE(std::stoi(seen["tapOnAPhone.bar_height"]), 44);
}

}  // namespace
}  // namespace bf
