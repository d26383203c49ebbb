// What a page's image is asked for once its service has described itself: the full size where
// allowed, its tiles where the full size is capped, else the largest size allowed; a size
// chosen by the user; and the descriptions that are of no use.

#include <gtest/gtest.h>

#include <string>

#include "book/IiifImageChoice.h"

namespace bf {

namespace {

const Text kService = "https://127.0.0.1:8443/iiif/b1/p3";

// An info.json of a 4096 x 5793 image: 3.0 unless `context` says 2, with `extra` members.
Text Info(const Text& extra, int api = 3) {
  const Text head =
      api == 3 ? R"("@context": "http://iiif.io/api/image/3/context.json", "id": ")" + kService +
                     R"(", "type": "ImageService3", "protocol": "http://iiif.io/api/image")"
               : R"("@context": "http://iiif.io/api/image/2/context.json", "@id": ")" + kService +
                     R"(", "protocol": "http://iiif.io/api/image")";
  return "{" + head + R"(, "width": 4096, "height": 5793)" + extra + "}";
}

const Text kTiles512 = R"(, "tiles": [{"width": 512, "scaleFactors": [1, 2, 4, 8]}])";

TEST(IiifImageChoice, TheFullSizeThenTilesThenTheLargestAllowed) {
  struct Case {
    const char* what;
    Text info;
    std::int64_t longestSide;
    Text url;  // for tiles: the page's own address
    std::int64_t width, height;
    bool capped;
    std::size_t tiles;
    Text firstTile, lastTile;
  } cases[] = {
      {"full size allowed", Info(R"(, "profile": "level2")" + kTiles512), 0,
       kService + "/full/max/0/default.jpg", 4096, 5793, false, 0, "", ""},
      {"2.x full size allowed",
       Info(R"(, "profile": ["http://iiif.io/api/image/2/level1.json"])", 2), 0,
       kService + "/full/full/0/default.jpg", 4096, 5793, false, 0, "", ""},
      {"capped, with tiles: 3.0 sizes w,h",
       Info(R"(, "profile": "level1", "maxWidth": 1024)" + kTiles512), 0,
       kService + "/full/4096,5793/0/default.jpg", 4096, 5793, false, 96,
       kService + "/0,0,512,512/512,512/0/default.jpg",
       kService + "/3584,5632,512,161/512,161/0/default.jpg"},
      {"2.x capped by area, with tiles: sizes w,",
       Info(R"(, "profile": ["http://iiif.io/api/image/2/level1.json", {"maxArea": 1000000}],)"
            R"( "tiles": [{"width": 1000, "height": 800, "scaleFactors": [1, 2]}])",
            2),
       0, kService + "/full/4096,5793/0/default.jpg", 4096, 5793, false, 40,
       kService + "/0,0,1000,800/1000,/0/default.jpg",
       kService + "/4000,5600,96,193/96,/0/default.jpg"},
      {"2.x level 2 takes w,h",
       Info(R"(, "profile": ["http://iiif.io/api/image/2/level2.json", {"maxWidth": 800}])" +
                kTiles512,
            2),
       0, kService + "/full/4096,5793/0/default.jpg", 4096, 5793, false, 96,
       kService + "/0,0,512,512/512,512/0/default.jpg",
       kService + "/3584,5632,512,161/512,161/0/default.jpg"},
      {"a lone maxWidth bounds the height too", Info(R"(, "profile": "level1", "maxWidth": 1024)"),
       0, kService + "/full/724,1024/0/default.jpg", 724, 1024, true, 0, "", ""},
      {"tiles larger than the cap are not asked for",
       Info(R"(, "profile": "level1", "maxWidth": 1024,)"
            R"( "tiles": [{"width": 2048, "scaleFactors": [1, 2]}])"),
       0, kService + "/full/724,1024/0/default.jpg", 724, 1024, true, 0, "", ""},
      {"tiles only at scale factors above 1 are no full size",
       Info(R"(, "profile": "level1", "maxWidth": 2048, "maxHeight": 4096,)"
            R"( "tiles": [{"width": 512, "scaleFactors": [2, 4]}])"),
       0, kService + "/full/2048,2896/0/default.jpg", 2048, 2896, true, 0, "", ""},
      {"level 0 with sizes only: the largest",
       Info(R"(, "profile": "level0", "sizes": [{"width": 512, "height": 724},)"
            R"( {"width": 1024, "height": 1448}])"),
       0, kService + "/full/1024,1448/0/default.jpg", 1024, 1448, true, 0, "", ""},
      {"level 0 listing the full size",
       Info(R"(, "profile": "level0", "sizes": [{"width": 4096, "height": 5793}])" + kTiles512), 0,
       kService + "/full/4096,5793/0/default.jpg", 4096, 5793, false, 0, "", ""},
      {"level 0, tiles and no sizes (a static tile set)",
       Info(R"(, "profile": "level0")" + kTiles512), 0, kService + "/full/4096,5793/0/default.jpg",
       4096, 5793, false, 96, kService + "/0,0,512,512/512,512/0/default.jpg",
       kService + "/3584,5632,512,161/512,161/0/default.jpg"},
      {"level 0 saying nothing: its full size", Info(R"(, "profile": "level0")"), 0,
       kService + "/full/max/0/default.jpg", 4096, 5793, false, 0, "", ""},
      // Chosen sizes.
      {"exactly N where any size is made", Info(R"(, "profile": "level2")"), 1000,
       kService + "/full/707,1000/0/default.jpg", 707, 1000, false, 0, "", ""},
      {"N under the cap", Info(R"(, "profile": "level1", "maxWidth": 1024)" + kTiles512), 800,
       kService + "/full/566,800/0/default.jpg", 566, 800, false, 0, "", ""},
      {"N over the cap: the smallest at or above it is the tiled full size",
       Info(R"(, "profile": "level1", "maxWidth": 1024)" + kTiles512), 2000,
       kService + "/full/4096,5793/0/default.jpg", 4096, 5793, false, 96,
       kService + "/0,0,512,512/512,512/0/default.jpg",
       kService + "/3584,5632,512,161/512,161/0/default.jpg"},
      {"N over the cap and no tiles: the largest below",
       Info(R"(, "profile": "level1", "maxWidth": 1024)"), 2000,
       kService + "/full/724,1024/0/default.jpg", 724, 1024, true, 0, "", ""},
      {"level 0: the smallest listed at or above N",
       Info(R"(, "profile": "level0", "sizes": [{"width": 512, "height": 724},)"
            R"( {"width": 1024, "height": 1448}])"),
       800, kService + "/full/1024,1448/0/default.jpg", 1024, 1448, false, 0, "", ""},
      {"N past the image: as max", Info(R"(, "profile": "level2")"), 9000,
       kService + "/full/max/0/default.jpg", 4096, 5793, false, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const IiifImageChoice choice = ChooseIiifImage(c.info, kService, c.longestSide);
    ASSERT_EQ(choice.problem, ImageInfoProblem::kNone) << choice.detail;
    const IiifImageRequest& request = choice.request;
    EXPECT_EQ(request.url, c.url);
    EXPECT_EQ(request.width, c.width);
    EXPECT_EQ(request.height, c.height);
    EXPECT_EQ(request.imageWidth, 4096);
    EXPECT_EQ(request.capped, c.capped);
    EXPECT_EQ(request.tiled, c.tiles > 0);
    ASSERT_EQ(request.tiles.size(), c.tiles);
    if (c.tiles == 0) continue;
    EXPECT_EQ(request.tiles.front().url, c.firstTile);
    EXPECT_EQ(request.tiles.back().url, c.lastTile);
    // Row by row, edge tiles shorter, covering the image once.
    std::int64_t area = 0;
    for (const IiifTile& tile : request.tiles) area += tile.width * tile.height;
    EXPECT_EQ(area, 4096 * 5793);
  }
}

// Past what a JPEG holds, tiles cannot make the page: the largest size allowed, and why.
TEST(IiifImageChoice, TilesOfAPagePastJpegsLimitAreNotJoined) {
  const Text info = R"({"@context": "http://iiif.io/api/image/3/context.json", "id": ")" +
                    kService + R"(", "type": "ImageService3", "profile": "level1",
      "width": 70000, "height": 20000, "maxWidth": 7000,
      "tiles": [{"width": 1024, "scaleFactors": [1, 2, 4, 8, 16]}]})";
  const IiifImageChoice choice = ChooseIiifImage(info, kService, 0);
  ASSERT_EQ(choice.problem, ImageInfoProblem::kNone);
  EXPECT_FALSE(choice.request.tiled);
  EXPECT_TRUE(choice.request.tooLargeToJoin);
  EXPECT_EQ(choice.request.url, kService + "/full/7000,2000/0/default.jpg");
}

TEST(IiifImageChoice, ADescriptionOfNoUseIsSaidSo) {
  struct Case {
    const char* what;
    Text info;
    ImageInfoProblem problem;
  } cases[] = {
      {"an error page", "<html>404</html>", ImageInfoProblem::kNotJson},
      {"empty", "", ImageInfoProblem::kNotJson},
      {"cut short", Info("").substr(0, 60), ImageInfoProblem::kNotJson},
      {"a manifest",
       R"({"@context": "http://iiif.io/api/presentation/3/context.json", "type": "Manifest"})",
       ImageInfoProblem::kNotImageInfo},
      {"an array", "[1, 2]", ImageInfoProblem::kNotImageInfo},
      {"no size",
       R"({"@context": "http://iiif.io/api/image/3/context.json", "id": ")" + kService +
           R"(", "type": "ImageService3", "profile": "level2"})",
       ImageInfoProblem::kNoSize},
      {"another image's",
       R"({"@context": "http://iiif.io/api/image/3/context.json", "id": "https://127.0.0.1:8443/iiif/b1/p4",
           "type": "ImageService3", "width": 10, "height": 10})",
       ImageInfoProblem::kOtherImage},
      {"nested past reason", std::string(100, '[') + std::string(100, ']'),
       ImageInfoProblem::kNotJson},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseIiifImage(c.info, kService, 0).problem, c.problem) << c.what;
  }
  // The same image behind another host, scheme or escaping is the same image.
  const Text proxied = R"({"@context": "http://iiif.io/api/image/3/context.json",
      "id": "http://internal:8182/iiif/b1/p%33/", "type": "ImageService3", "profile": "level2",
      "width": 10, "height": 10})";
  EXPECT_EQ(ChooseIiifImage(proxied, kService, 0).problem, ImageInfoProblem::kNone);
}

}  // namespace

}  // namespace bf
