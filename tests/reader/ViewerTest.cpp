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
    EXPECT_EQ(seen[at + "page_box"], std::string(v.hash).substr(6));
    // The title is text everywhere: nothing of it became an element or ran.
    EXPECT_EQ(seen[at + "heading"], title);
    EXPECT_EQ(seen[at + "title"], title);
    EXPECT_EQ(seen[at + "heading_children"], "0");
  }
  EXPECT_NE(seen["arrows.missing"].find("pages/4.jpg"), std::string::npos) << seen["arrows.missing"];
  EXPECT_EQ(seen["cover.missing"], "");
}

}  // namespace
}  // namespace bf
