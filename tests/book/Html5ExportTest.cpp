// An HTML5 flipbook export's configuration script, read as data: the literals it assigns,
// the pages they name, and what makes it no book this program can fetch.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "book/Html5Export.h"
#include "book/Html5ExportLayout.h"

namespace bf {

namespace {

TEST(Html5Export, TheScriptIsReadAsDataInTheFormsScriptsWriteIt) {
  const std::string script = R"JS(
    // exported
    var bookConfig = {
      totalPageCount: 3, 'largePath': "files/large/", normalPath : 'files/mobile',
      RightToLeft: "Yes", securityType: "1", onLoad: function () { return {a: 1}; },
      size: computeSize(1, [2, 3]), list: [1, , 2,], hex: 0x1F, text: `plain`,
      meta: {title: "Sea \u0026 Sky \u{1F30A}"}, /* a comment, } */ last: undefined,
    };
    bookConfig.totalPageCount = "4";
    if (x == bookConfig) { y = z => 1; }
  )JS";
  const Html5ExportRead read = ReadHtml5Export(script);
  ASSERT_EQ(read.problem, Html5ExportProblem::kNone);
  EXPECT_EQ(read.book.title, "Sea & Sky \xF0\x9F\x8C\x8A");
  EXPECT_EQ(read.book.largePath, "files/large/");
  EXPECT_EQ(read.book.normalPath, "files/mobile/");
  EXPECT_TRUE(read.book.rightToLeft);
  EXPECT_EQ(read.book.pages, (std::vector<Text>{"1.jpg", "2.jpg", "3.jpg", "4.jpg"}));
}

TEST(Html5Export, APageListNamesThePagesWhateverTheirNames) {
  const std::string script = R"JS(
    var bookConfig = {totalPageCount: 99, largePath: "files/large/"};
    var fliphtml5_pages = [{"n": ["a9f3.webp", "a9f3_t.webp"], "t": "Cover"},
                           {"n": ["77c0.webp"]}, {"t": "no name"}];
  )JS";
  const Html5ExportRead read = ReadHtml5Export(script);
  ASSERT_EQ(read.problem, Html5ExportProblem::kNone);
  EXPECT_EQ(read.book.pages, (std::vector<Text>{"a9f3.webp", "77c0.webp"}));
  EXPECT_EQ(Html5PageNames(read.book),
            (std::vector<Text>{"pages/0001.webp", "pages/0002.webp"}));
}

TEST(Html5Export, WhatIsNoBookThisProgramCanFetchIsSaid) {
  const std::pair<const char*, Html5ExportProblem> cases[] = {
      {"var x = 1;", Html5ExportProblem::kNotConfig},
      {R"(var bookConfig = {totalPageCount: 2}; var b_pages = "U2FsdGVkX1+x";)",
       Html5ExportProblem::kEncryptedPages},
      {R"(var bookConfig = {totalPageCount: 2, securityType: "2"};)",
       Html5ExportProblem::kPassword},
      {R"(var bookConfig = {largePath: "files/large/"};)", Html5ExportProblem::kNoPages},
      {R"(var bookConfig = {totalPageCount: 200000};)", Html5ExportProblem::kTooManyPages},
      {"var bookConfig = {totalPageCount: 2", Html5ExportProblem::kNotConfig},
  };
  for (const auto& [script, problem] : cases) {
    EXPECT_EQ(ReadHtml5Export(script).problem, problem) << script;
  }
}

TEST(Html5Export, TheBooksFolderIsWhereItsScriptsAre) {
  EXPECT_EQ(Html5BookFolder("https://127.0.0.1/b/7/javascript/config.js?v=1"),
            "https://127.0.0.1/b/7/");
  EXPECT_EQ(Html5BookFolder("https://127.0.0.1/b/7/mobile/javascript/config.js"),
            "https://127.0.0.1/b/7/");
}

TEST(Html5ExportLayout, PagesComeFromTheLargePathThenTheNormalOne) {
  Html5Export book;
  book.largePath = "files/large/";
  book.normalPath = "files/mobile/";
  book.pages = {"1.jpg", "../../../x.jpg", "2.webp"};
  Html5ExportLayout layout("https://127.0.0.1/b/7/", "https://127.0.0.1/b/7/index.html", book,
                           "Page <title>");
  EXPECT_EQ(layout.Plan().folderName, "Page _title_");
  const Stage stage = layout.NextStage("unused", {});
  ASSERT_EQ(stage.files.size(), 3u);
  EXPECT_EQ(stage.files[0].url, "https://127.0.0.1/b/7/files/large/1.jpg");
  EXPECT_EQ(stage.files[0].fallbackUrl, "https://127.0.0.1/b/7/files/mobile/1.jpg");
  // Dot segments are resolved, as a browser would: the page stays on the web, named by place.
  EXPECT_EQ(stage.files[1].url, "https://127.0.0.1/b/x.jpg");
  EXPECT_EQ(stage.files[2].name, "pages/0003.webp");
  EXPECT_EQ(stage.placedFolder, "pages");
}

}  // namespace

}  // namespace bf
