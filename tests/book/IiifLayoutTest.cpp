// The stages of a IIIF book: what each image service says of its image first, then the pages,
// each as its service allows (whole, or tiles into a folder of its own), the pages a range
// leaves out listed but not asked for.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "book/IiifLayout.h"
#include "tests/support/TempDir.h"

namespace bf {

namespace {

const Text kBase = "http://127.0.0.1:8080/";

Text Canvas(int n, const Text& body) {
  // Appended piece by piece: `"..." + text` makes GCC 12 warn of an overlap (-Wrestrict) that
  // cannot happen.
  const Text number = std::to_string(n);
  Text canvas = R"({"id": "c)";
  canvas += number;
  canvas += R"(", "type": "Canvas", "width": 1100, "height": 700, "label": {"none": [")";
  canvas += number;
  canvas += R"("]}, "items": [{"type": "AnnotationPage", "items": [{"type": "Annotation",
      "motivation": "painting", "body": )";
  canvas += body;
  canvas += "}]}]}";
  return canvas;
}

Text Served(const Text& service) {
  return R"({"id": ")" + kBase + service + R"(/x.jpg", "type": "Image", "service": [{"id": ")" +
         kBase + service + R"(", "type": "ImageService3", "profile": "level1"}]})";
}

IiifManifest Book() {
  const Text manifest =
      R"({"@context": "http://iiif.io/api/presentation/3/context.json", "type": "Manifest",
          "label": {"none": ["Tiled"]}, "items": [)" +
      Canvas(1, Served("s1")) + "," + Canvas(2, Served("s2")) + "," +
      Canvas(3, R"({"id": ")" + kBase + R"(plain/3.jpg", "type": "Image"})") + "," +
      Canvas(4, Served("s1")) + "]}";
  IiifManifestRead read = ReadIiifManifest(manifest, kBase + "m/manifest.json", "en");
  EXPECT_EQ(read.error, IiifManifestError::kNone) << read.detail;
  return std::move(read.manifest);
}

// 1100 x 700 in tiles of 512 at most 1000 pixels whole: six tiles.
const Text kCappedInfo = R"({"@context": "http://iiif.io/api/image/3/context.json",
    "id": "http://127.0.0.1:8080/s1", "type": "ImageService3", "profile": "level1",
    "width": 1100, "height": 700, "maxWidth": 1000,
    "tiles": [{"width": 512, "scaleFactors": [1, 2]}]})";

void Write(const std::filesystem::path& path, const Text& text) {
  std::filesystem::create_directories(path.parent_path());
  WriteFileBytes(path, text);
}

TEST(IiifLayout, ImageServersAreAskedFirstThenEachPageAsItsServerAllows) {
  TempDir folder;
  IiifLayout layout(kBase + "m/manifest.json", Book());
  ASSERT_EQ(layout.NextStatus(), StageStatus::kImageInfo);
  const Stage info = layout.NextStage(folder.Path().string(), {});
  // One description for each service, however many pages show its image.
  ASSERT_EQ(info.files.size(), 2u);
  for (const StageFile& file : info.files) {
    EXPECT_TRUE(file.helper);
    EXPECT_EQ(file.name.rfind(".bookfetch-info/", 0), 0u) << file.name;
  }
  EXPECT_EQ(info.files[0].url, kBase + "s1/info.json");
  EXPECT_EQ(info.files[1].url, kBase + "s2/info.json");
  Write(folder / info.files[0].name, kCappedInfo);
  StageOutcome previous;
  previous.failed = {info.files[1].name};
  previous.reasons = {"HTTP 404"};

  ASSERT_EQ(layout.NextStatus(), StageStatus::kPages);
  const Stage pages = layout.NextStage(folder.Path().string(), previous);
  ASSERT_EQ(pages.files.size(), 4u);
  const StageFile& tiled = pages.files[0];
  EXPECT_EQ(tiled.name, "pages/0001.jpg");
  EXPECT_EQ(tiled.url, kBase + "s1/full/1100,700/0/default.jpg");
  EXPECT_EQ(tiled.tileFolder, ".bookfetch-tiles/0001");
  EXPECT_EQ(tiled.width, 1100);
  ASSERT_EQ(tiled.tiles.size(), 6u);
  EXPECT_EQ(tiled.tiles[5].name, ".bookfetch-tiles/0001/1024-512.jpg");
  EXPECT_EQ(tiled.tiles[5].url, kBase + "s1/1024,512,76,188/76,188/0/default.jpg");
  EXPECT_EQ(pages.files[3].tileFolder, ".bookfetch-tiles/0004");
  // No description: asked as the manifest says, and a copy of another size stays good.
  EXPECT_TRUE(pages.files[1].tiles.empty());
  EXPECT_EQ(pages.files[1].url, kBase + "s2/full/max/0/default.jpg");
  EXPECT_TRUE(pages.files[1].anySize);
  EXPECT_EQ(pages.files[2].url, kBase + "plain/3.jpg");
  ASSERT_EQ(pages.notes.size(), 1u);
  EXPECT_EQ(pages.notes[0].name, "pages/0002.jpg");
  EXPECT_EQ(pages.notes[0].kind, StageNoteKind::kImageInfoUnusable);
  EXPECT_EQ(pages.notes[0].detail, "HTTP 404");
  EXPECT_EQ(pages.placedFolder, "pages");
  EXPECT_EQ(pages.tilesFolder, ".bookfetch-tiles");
  EXPECT_FALSE(layout.NextStatus());
}

TEST(IiifLayout, PagesOutsideTheRangeAreListedButNotAsked) {
  TempDir folder;
  IiifLayout layout(kBase + "m/manifest.json", Book(), {ParsePageRange("2-3"), 0});
  const Stage info = layout.NextStage(folder.Path().string(), {});
  ASSERT_EQ(info.files.size(), 1u);
  EXPECT_EQ(info.files[0].url, kBase + "s2/info.json");
  const Stage pages = layout.NextStage(folder.Path().string(), {});
  ASSERT_EQ(pages.files.size(), 4u);
  const bool outside[] = {true, false, false, true};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(pages.files[i].outsideRange, outside[i]) << i;
  // Whatever size an earlier run brought of a page left out stays its page.
  EXPECT_TRUE(pages.files[0].anySize);
  EXPECT_FALSE(pages.files[2].anySize);

  // Labels bound ranges too; a range naming no page names none.
  EXPECT_EQ(
      IiifLayout(kBase + "m/manifest.json", Book(), {ParsePageRange("5-"), 0}).Chosen().problem,
      PageRangeProblem::kNoPage);
  IiifLayout none(kBase + "m/manifest.json", Book(), {ParsePageRange("x"), 0});
  EXPECT_EQ(none.Chosen().problem, PageRangeProblem::kUnknownLabel);
  EXPECT_FALSE(none.NextStatus());
}

}  // namespace

}  // namespace bf
