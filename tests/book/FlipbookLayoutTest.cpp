// The flipbook layout's stages: the files it names, in order, and what it makes of a page
// list; the fetch tests show them fetched.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "book/FlipbookLayout.h"
#include "tests/support/TempDir.h"

namespace bf {

namespace {

const Text kAddress = "http://127.0.0.1:8080/shelf/vol7/1/Default.html";
const Text kBase = "http://127.0.0.1:8080/shelf/vol7/1/";

TEST(FlipbookLayout, TheStartPageAndTheFixedFilesComeFirstThenThePages) {
  TempDir folder;
  std::filesystem::create_directory(folder / "xml");
  WriteFileBytes(folder / "xml/Pages.xml",
                 "pages/1.jpg\npages/../x.jpg\npages/\x1b[2J.jpg\npages/1.jpg\n");
  FlipbookLayout layout(" " + kAddress + "\n");
  EXPECT_EQ(layout.Plan().folderName, "shelfvol7");
  EXPECT_EQ(layout.BookPage(), kAddress);

  ASSERT_EQ(layout.NextStatus(), StageStatus::kSupportFiles);
  const Stage first = layout.NextStage(folder.Path().string(), {});
  ASSERT_EQ(first.files.size(), 7u);
  EXPECT_EQ(first.files[0].name, "Default.html");
  EXPECT_EQ(first.files[0].url, kAddress);
  EXPECT_FALSE(first.files[0].withReferer);  // a browser opens the start page with none
  EXPECT_EQ(first.files[3].name, "xml/Pages.xml");
  EXPECT_EQ(first.files[3].url, kBase + "xml/Pages.xml");
  for (std::size_t i = 1; i < first.files.size(); ++i) {
    EXPECT_TRUE(first.files[i].withReferer) << i;
    EXPECT_FALSE(first.files[i].image) << i;
    EXPECT_EQ(first.files[i].refusal, FileRefusal::kNone) << i;
  }

  ASSERT_EQ(layout.NextStatus(), StageStatus::kPages);
  const Stage pages = layout.NextStage(folder.Path().string(), {});
  EXPECT_TRUE(pages.findings.empty());
  ASSERT_EQ(pages.files.size(), 4u);
  // Refused names keep their place; a name listed twice is listed twice.
  const FileRefusal refusals[] = {FileRefusal::kNone, FileRefusal::kNameLeavesFolder,
                                  FileRefusal::kNameHasControl, FileRefusal::kNone};
  for (std::size_t i = 0; i < pages.files.size(); ++i) {
    EXPECT_EQ(pages.files[i].refusal, refusals[i]) << i;
    EXPECT_TRUE(pages.files[i].image) << i;
    EXPECT_EQ(pages.files[i].url.empty(), refusals[i] != FileRefusal::kNone) << i;
  }
  EXPECT_EQ(pages.files[3].url, kBase + "pages/1.jpg");
  EXPECT_EQ(layout.NextStatus(), std::nullopt);
}

// A list that names no page fails the book only when it arrived and the run goes on.
TEST(FlipbookLayout, AListThatArrivedButNamesNoPageIsAFinding) {
  TempDir folder;
  std::filesystem::create_directory(folder / "xml");
  WriteFileBytes(folder / "xml/Pages.xml", "<html>Service unavailable</html>");
  struct Case {
    StageOutcome previous;
    bool finding;
  };
  const Case cases[] = {
      {{}, true},
      {{{"xml/Pages.xml"}, false}, false},
      {{{}, true}, false},
  };
  for (const Case& c : cases) {
    FlipbookLayout layout(kAddress);
    layout.NextStage(folder.Path().string(), {});
    const Stage pages = layout.NextStage(folder.Path().string(), c.previous);
    EXPECT_TRUE(pages.files.empty());
    ASSERT_EQ(pages.findings.size(), c.finding ? 1u : 0u);
    if (c.finding) {
      EXPECT_EQ(pages.findings[0].name, "xml/Pages.xml");
      EXPECT_EQ(pages.findings[0].url, kBase + "xml/Pages.xml");
      EXPECT_EQ(pages.findings[0].refusal, FileRefusal::kNoPagesInList);
    }
  }
}

// The address read apart for the start page changes only the start page and the Referer.
TEST(FlipbookLayout, AStartPageReadApartIsRefusedWhenItIsNoCleanAddress) {
  FlipbookLayout layout(kAddress, kAddress);
  layout.SetStartPage("");
  EXPECT_EQ(layout.Plan().baseUrl, kBase);
  const Stage first = layout.NextStage(".", {});
  EXPECT_EQ(first.files[0].refusal, FileRefusal::kAddressCleared);
  EXPECT_EQ(first.files[1].url, kBase + "js/AC_RunActiveContent.js");
  EXPECT_EQ(layout.BookPage(), "");
}

}  // namespace

}  // namespace bf
