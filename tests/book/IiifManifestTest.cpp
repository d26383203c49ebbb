// What the IIIF manifest reader makes of 3.0 and 2.1 manifests: the page addresses it
// chooses, labels, reading direction, canvases without a usable image, input it refuses, and
// the folder name a title gives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Utf8.h"
#include "book/IiifCollection.h"
#include "book/IiifManifest.h"

namespace bf {

namespace {

const Text kManifestUrl = "http://127.0.0.1:8080/iiif/book1/manifest.json";
// These two context pieces choose how a manifest is read: the tests expect version 3 or version 2
// from them, and each is spliced in right after an opening brace.
const Text kP3 = R"("@context": "http://iiif.io/api/presentation/3/context.json")";
const Text kP2 = R"("@context": "http://iiif.io/api/presentation/2/context.json")";

// A canvas of a 3.0 manifest painted with one body.
Text Canvas3(const Text& extra, const Text& body) {
  // The canvas is always 2000 x 3000. `extra` is inserted straight after the height, so it must be
  // empty or begin with a comma. `body` goes in raw and may be an object, an array or a bare
  // string.
  return R"({"type": "Canvas", "width": 2000, "height": 3000)" + extra +
         R"(, "items": [{"type": "AnnotationPage", "items": [{"type": "Annotation",
            "motivation": "painting", "body": )" + body + "}]}]}";
}

// Six canvases give four pages and two skipped entries. The fourth canvas has an empty items list,
// and the fifth paints only a textual body and a data: image. The English label's two strings are
// joined with a space into the title.
const Text kBook3 = "{" + kP3 + R"(, "type": "Manifest",
  "label": {"fr": ["Livre"], "en": ["Book", "One"]},
  "viewingDirection": "right-to-left", "behavior": ["paged"],
  "items": [)" +
  // Level 0 with sizes only: the largest of them.
  Canvas3(R"(, "label": {"en": ["p. 1"]})", R"({"id": "http://127.0.0.1:8080/img/p1.jpg",
      "type": "Image", "format": "image/jpeg", "service": [{"id": "http://127.0.0.1:8080/iiif3/p1",
      "type": "ImageService3", "profile": "level0",
      "sizes": [{"width": 500, "height": 750}, {"width": 1000, "height": 1500}]}]})") + "," +
  // A 2 service in a 3.0 manifest, relative, with a trailing slash and a width limit.
  Canvas3(R"(, "label": {"none": ["2"]})", R"({"id": "p2.jpg", "type": "Image",
      "width": 4000, "height": 3000, "service": {"@id": "../../iiif2/p2/", "@type": "ImageService2",
      "profile": "http://iiif.io/api/image/2/level2.json", "maxWidth": 1000}})") + "," +
  // A choice: its first image, which has no service.
  Canvas3("", R"({"type": "Choice", "items": [{"id": "p3.png", "type": "Image",
      "format": "image/png"}, {"id": "p3-alt.jpg", "type": "Image"}]})") + "," +
  R"({"type": "Canvas", "label": {"en": ["blank"]}, "items": []},)" +
  Canvas3("", R"([{"type": "TextualBody", "value": "x"},
      {"id": "data:image/png;base64,AAAA", "type": "Image"}])") + "," +
  // No limits: the largest the server gives.
  Canvas3("", R"({"id": "p6.jpg", "type": "Image", "width": 2000, "height": 3000,
      "service": [{"id": "https://127.0.0.1:8443/iiif3/p6", "type": "ImageService3",
      "profile": "level2"}]})") + "]}";

TEST(IiifManifest, Presentation3PagesTakeTheAddressTheirServiceAllows) {
  // The user language is "en-GB" while the label map has only "fr" and "en". The "Book One" title
  // shows that a regional tag still matches its base language, because otherwise the map's first
  // entry would be taken.
  const IiifManifestRead read = ReadIiifManifest(kBook3, kManifestUrl, "en-GB");
  ASSERT_EQ(read.error, IiifManifestError::kNone) << read.detail;
  const IiifManifest& book = read.manifest;
  EXPECT_EQ(book.version, 3);
  EXPECT_EQ(book.title, "Book One");
  EXPECT_TRUE(book.rightToLeft);
  EXPECT_TRUE(book.paged);

  ASSERT_EQ(book.pages.size(), 4u);
  const IiifPage& p1 = book.pages[0];
  EXPECT_EQ(p1.canvasIndex, 0u);
  EXPECT_EQ(p1.label, "p. 1");
  // A level 0 service with only listed sizes is asked for the largest of them, 1000 x 1500, by
  // exact width and height. That is below the 2000 x 3000 canvas, hence smallerThanCanvas.
  EXPECT_EQ(p1.imageUrl, "http://127.0.0.1:8080/iiif3/p1/full/1000,1500/0/default.jpg");
  EXPECT_EQ(p1.serviceUrl, "http://127.0.0.1:8080/iiif3/p1");
  EXPECT_EQ(p1.format, "image/jpeg");
  EXPECT_EQ(p1.canvasWidth, 2000);
  EXPECT_EQ(p1.requestHeight, 1500);
  EXPECT_TRUE(p1.smallerThanCanvas);

  const IiifPage& p2 = book.pages[1];
  EXPECT_EQ(p2.label, "2");
  // The maxWidth of 1000 scales the declared 4000 x 3000 image to 1000 x 3000*1000/4000 = 750. The
  // relative service id resolves against the manifest address and loses its trailing slash.
  EXPECT_EQ(p2.imageUrl, "http://127.0.0.1:8080/iiif2/p2/full/1000,750/0/default.jpg");
  EXPECT_EQ(p2.imageWidth, 4000);
  EXPECT_TRUE(p2.smallerThanCanvas);

  const IiifPage& p3 = book.pages[2];
  // canvasIndex counts every canvas in the manifest, skipped ones included, so the third page
  // keeps index 2 and the last page below keeps 5.
  EXPECT_EQ(p3.canvasIndex, 2u);
  EXPECT_EQ(p3.label, "");
  EXPECT_EQ(p3.imageUrl, "http://127.0.0.1:8080/iiif/book1/p3.png");
  EXPECT_EQ(p3.serviceUrl, "");
  EXPECT_EQ(p3.format, "image/png");
  EXPECT_FALSE(p3.smallerThanCanvas);  // its size is not declared

  const IiifPage& p6 = book.pages[3];
  EXPECT_EQ(p6.canvasIndex, 5u);
  // A level 2 service with no limits is asked for "max", the version 3 keyword. requestWidth stays
  // 0, since no width is put in the address.
  EXPECT_EQ(p6.imageUrl, "https://127.0.0.1:8443/iiif3/p6/full/max/0/default.jpg");
  EXPECT_EQ(p6.requestWidth, 0);
  EXPECT_FALSE(p6.smallerThanCanvas);

  // The two canvases without a usable image are listed with their manifest indices and not as
  // pages. Their reasons tell an empty canvas from one whose painting gave nothing fetchable.
  ASSERT_EQ(book.skipped.size(), 2u);
  EXPECT_EQ(book.skipped[0].canvasIndex, 3u);
  EXPECT_EQ(book.skipped[0].label, "blank");
  EXPECT_EQ(book.skipped[0].reason, IiifSkipReason::kNoImage);
  EXPECT_EQ(book.skipped[1].canvasIndex, 4u);
  EXPECT_EQ(book.skipped[1].reason, IiifSkipReason::kNoUsableImage);
  // The rejected data: address is kept as the skip detail.
  EXPECT_EQ(book.skipped[1].detail, "data:image/png;base64,AAAA");
}

// A canvas of a 2.1 manifest painted with one resource.
Text Canvas2(const Text& label, const Text& resource) {
  // The canvas is always 1600 x 1200. The label is placed between quotes without escaping, so it
  // must not itself contain a quote.
  return R"({"@type": "sc:Canvas", "label": ")" + label + R"(", "width": 1600, "height": 1200,
      "images": [{"@type": "oa:Annotation", "motivation": "sc:painting", "resource": )" +
         resource + "}]}";
}

// The profile is spliced raw, so callers pass either a quoted string or a whole array literal, as
// in the second and third canvases below.
Text Service2(const Text& id, const Text& profile) {
  return R"("service": {"@context": "http://iiif.io/api/image/2/context.json", "@id": ")" + id +
         R"(", "profile": )" + profile + "}";
}

// Here viewingDirection and viewingHint sit on the sequence rather than the manifest, and the test
// still expects rightToLeft and paged. The last canvas has no images and becomes the one skipped
// entry.
const Text kBook2 = "{" + kP2 + R"(, "@type": "sc:Manifest", "label": "Plain title",
  "sequences": [{"@type": "sc:Sequence", "viewingDirection": "right-to-left",
  "viewingHint": "paged", "canvases": [)" +
  Canvas2("f. 1r", R"({"@id": "http://127.0.0.1:8080/img/1.jpg", "@type": "dctypes:Image", )" +
          Service2("http://127.0.0.1:8080/iiif2/1", R"("http://iiif.io/api/image/2/level1.json")") +
          "}") + "," +
  Canvas2("f. 1v", R"({"@id": "x.jpg", "@type": "dctypes:Image", "width": 1600, "height": 1200, )" +
          Service2("http://127.0.0.1:8080/iiif2/2", R"(["http://iiif.io/api/image/2/level2.json",
              {"supports": ["max"], "maxWidth": 800}])") + "}") + "," +
  Canvas2("f. 2r", R"({"@id": "x.jpg", "@type": "dctypes:Image", )" +
          Service2("http://127.0.0.1:8080/iiif2/3", R"(["http://iiif.io/api/image/2/level2.json",
              {"supports": ["max"]}])") + "}") + "," +
  Canvas2("f. 2v", R"({"@id": "pages/4.jpg", "@type": "dctypes:Image", "format": "image/jpeg"})") +
  "," + R"({"@type": "sc:Canvas", "label": "f. 3r", "images": []}]}]})";

TEST(IiifManifest, Presentation2PagesTakeTheAddressTheirServiceAllows) {
  // With a plain string label, the user language "zh" has nothing to choose from and the string is
  // the title as it stands.
  const IiifManifestRead read = ReadIiifManifest(kBook2, kManifestUrl, "zh");
  ASSERT_EQ(read.error, IiifManifestError::kNone) << read.detail;
  const IiifManifest& book = read.manifest;
  EXPECT_EQ(book.version, 2);
  EXPECT_EQ(book.title, "Plain title");
  EXPECT_TRUE(book.rightToLeft);
  EXPECT_TRUE(book.paged);
  std::vector<Text> urls, labels;
  for (const IiifPage& page : book.pages) {
    urls.push_back(page.imageUrl);
    labels.push_back(page.label);
  }
  // Traced in order: level1 gives the 2.x "full" size keyword; maxWidth 800 on 1600 x 1200 gives
  // 800,600; a profile that lists "max" support with no limit gives "max"; with no service, the
  // resource id is resolved against the manifest address.
  EXPECT_EQ(urls, (std::vector<Text>{"http://127.0.0.1:8080/iiif2/1/full/full/0/default.jpg",
                                     "http://127.0.0.1:8080/iiif2/2/full/800,600/0/default.jpg",
                                     "http://127.0.0.1:8080/iiif2/3/full/max/0/default.jpg",
                                     "http://127.0.0.1:8080/iiif/book1/pages/4.jpg"}));
  EXPECT_EQ(labels, (std::vector<Text>{"f. 1r", "f. 1v", "f. 2r", "f. 2v"}));
  ASSERT_EQ(book.pages.size(), 4u);
  // 800 x 600 is less than the 1600 x 1200 canvas. The fourth page declares no size and has no
  // service, so it cannot be called smaller.
  EXPECT_TRUE(book.pages[1].smallerThanCanvas);
  EXPECT_FALSE(book.pages[3].smallerThanCanvas);
  ASSERT_EQ(book.skipped.size(), 1u);
  // The fifth canvas, index 4, has an empty images list and becomes the only skipped entry.
  EXPECT_EQ(book.skipped[0].canvasIndex, 4u);
  EXPECT_EQ(book.skipped[0].label, "f. 3r");
}

TEST(IiifManifest, LabelsTakeNoneThenTheUsersLanguageThenTheFirst) {
  struct Case {
    int version;
    const char* label;
    const char* userLanguage;
    const char* title;
  };
  // Order checked: a "none" entry wins over the user's language; "zh-CN" matches "zh-Hans"; with
  // no match, the first entry in the map's own order is taken. Several values are joined with a
  // space. A 2.x value object or array is handled like the 3.0 map. A number gives an empty title,
  // not an error.
  const Case cases[] = {
      {3, R"({"en": ["English"], "none": ["Neutral"]})", "en", "Neutral"},
      {3, R"({"fr": ["Livre"], "zh-Hans": ["书"]})", "zh-CN", "书"},
      {3, R"({"fr": ["Livre"], "de": ["Buch"]})", "en", "Livre"},  // the map's order, not sorted
      {3, R"({"en": ["A", "B"]})", "", "A B"},
      {3, R"("As it is")", "en", "As it is"},
      {2, R"([{"@value": "Livre", "@language": "fr"}, {"@value": "Book", "@language": "en"}])",
       "en", "Book"},
      {2, R"(["One", "Two"])", "fr", "One Two"},
      {2, R"({"@value": "Only", "@language": "la"})", "en", "Only"},
      {2, R"(42)", "en", ""},
  };
  for (const Case& c : cases) {
    // Only the version marker differs between the two heads. Neither gives items, so each case
    // yields a manifest with no pages.
    const Text head = c.version == 3 ? kP3 + R"(, "type": "Manifest")"
                                     : kP2 + R"(, "@type": "sc:Manifest")";
    const Text json = "{" + head + R"(, "label": )" + c.label + "}";
    const IiifManifestRead read = ReadIiifManifest(json, kManifestUrl, c.userLanguage);
    ASSERT_EQ(read.error, IiifManifestError::kNone) << c.label << ": " << read.detail;
    EXPECT_EQ(read.manifest.title, c.title) << c.label;
    // A manifest with no canvases is read without error and simply has no pages.
    EXPECT_TRUE(read.manifest.pages.empty());
  }
}

TEST(IiifManifest, TheServiceDecidesTheSizeAskedFor) {
  struct Case {
    const char* body;  // of a 2000 x 3000 canvas
    const char* url;   // empty: no usable image
  };
  // Traced sizes: maxHeight 1500 on 4000 x 6000 scales by a quarter to 1000,1500. maxArea
  // 3,000,000 on 4000 x 3000 (12,000,000) scales by half to 2000,1500. With no image size, the
  // 2000 x 3000 canvas is capped at 1000 in height too, and 2000*1000/3000 is cut down to 666. At
  // level 0 the largest listed size is taken even though maxWidth says 100.
  const Case cases[] = {
      {R"({"id": "b.jpg", "type": "Image", "width": 4000, "height": 6000, "service": {
          "id": "http://127.0.0.1/s", "type": "ImageService3", "maxHeight": 1500}})",
       "http://127.0.0.1/s/full/1000,1500/0/default.jpg"},
      {R"({"id": "b.jpg", "type": "Image", "width": 4000, "height": 3000, "service": {
          "id": "http://127.0.0.1/s", "type": "ImageService3", "maxArea": 3000000}})",
       "http://127.0.0.1/s/full/2000,1500/0/default.jpg"},
      // No image size: the canvas's; a width limit alone limits the height too.
      {R"({"id": "b.jpg", "type": "Image", "service": {
          "id": "http://127.0.0.1/s", "type": "ImageService3", "maxWidth": 1000}})",
       "http://127.0.0.1/s/full/666,1000/0/default.jpg"},
      // Level 0: only the sizes it lists exist.
      {R"({"id": "b.jpg", "type": "Image", "width": 4000, "height": 6000, "service": {
          "id": "http://127.0.0.1/s", "type": "ImageService3", "profile": "level0",
          "maxWidth": 100, "sizes": [{"width": 300, "height": 450}, {"width": 200, "height": 300}]}})",
       "http://127.0.0.1/s/full/300,450/0/default.jpg"},
      {R"({"id": "b.jpg", "type": "Image", "service": {"@id": "http://127.0.0.1/s//",
          "profile": "level1"}})",
       "http://127.0.0.1/s/full/max/0/default.jpg"},
      {R"({"id": "b.jpg", "type": "Image", "service": [{"id": "http://127.0.0.1/login",
          "type": "AuthCookieService1", "profile": "http://iiif.io/api/auth/1/login"},
          {"@id": "http://127.0.0.1/s", "@type": "ImageService2", "profile": "level1"}]})",
       "http://127.0.0.1/s/full/full/0/default.jpg"},
      // Services not taken: Image API 1, and one that is no web address.
      {R"({"id": "b.jpg", "type": "Image", "service": {"@id": "http://127.0.0.1/s",
          "@context": "http://library.stanford.edu/iiif/image-api/1.1/context.json",
          "profile": "http://library.stanford.edu/iiif/image-api/1.1/compliance.html#level1"}})",
       "http://127.0.0.1:8080/iiif/book1/b.jpg"},
      {R"({"id": "b.jpg", "type": "Image", "service": {"id": "ftp://127.0.0.1/s",
          "type": "ImageService3"}})",
       "http://127.0.0.1:8080/iiif/book1/b.jpg"},
      {R"({"id": "javascript:void 0", "type": "Image"})", ""},
      // No id names the manifest itself: nothing.
      {R"({"type": "Image", "format": "image/jpeg"})", ""},
      {R"({"id": "#p1", "type": "Image", "service": {"type": "ImageService3"}})", ""},
      {R"({"id": "b.jpg", "type": "Image", "service": {"type": "ImageService3"}})",
       "http://127.0.0.1:8080/iiif/book1/b.jpg"},
      {R"({"id": "//127.0.0.1:8443/b.jpg", "type": "Image"})", "http://127.0.0.1:8443/b.jpg"},
  };
  // Each case is one canvas in a fresh manifest. It must give either exactly one page or exactly
  // one skipped entry, never both.
  for (const Case& c : cases) {
    const Text json = "{" + kP3 + R"(, "type": "Manifest", "items": [)" + Canvas3("", c.body) + "]}";
    const IiifManifestRead read = ReadIiifManifest(json, kManifestUrl, "en");
    ASSERT_EQ(read.error, IiifManifestError::kNone) << c.body << ": " << read.detail;
    const auto& pages = read.manifest.pages;
    EXPECT_EQ(pages.empty() ? Text() : pages[0].imageUrl, c.url) << c.body;
    EXPECT_EQ(read.manifest.skipped.size(), pages.empty() ? 1u : 0u) << c.body;
  }
}

TEST(IiifManifest, PartsOfImagesAreAskedForAsTheirRegion) {
  struct Case {
    Text body;         // of a 2000 x 3000 canvas
    const char* url;   // empty: no page
    bool whole;        // fetched whole, though a part was selected
    // No case overrides this default, so every body here that yields no page must be skipped as
    // unreadable.
    IiifSkipReason reason = IiifSkipReason::kUnreadableBody;
  };
  const Text service3 = R"("service": {"id": "http://127.0.0.1/s", "type": "ImageService3",
      "profile": "level2"})";
  // Region and rotation from an ImageApiSelector go straight into the address with size "max". A
  // percent fragment becomes "pct:". An xywh fragment on the id is used as the region. A maxWidth
  // of 100 on a 1000 x 500 region gives 100,50. With no cutting service, or only level 0, the
  // whole image is fetched and wholeImageForPart is set. A selector that cannot be read falls back
  // to "full" without that flag, since no part counts as chosen.
  const Case cases[] = {
      {R"({"type": "SpecificResource", "source": {"id": "b.jpg", "type": "Image", )" + service3 +
           R"(}, "selector": {"type": "ImageApiSelector", "region": "10,20,300,400",
           "rotation": "90"}})",
       "http://127.0.0.1/s/10,20,300,400/max/90/default.jpg", false},
      {R"({"type": "SpecificResource", "source": {"id": "b.jpg", "type": "Image", )" + service3 +
           R"(}, "selector": {"type": "FragmentSelector", "value": "xywh=percent:5,5,50,50"}})",
       "http://127.0.0.1/s/pct:5,5,50,50/max/0/default.jpg", false},
      {R"({"id": "b.jpg#xywh=1,2,30,40", "type": "Image", )" + service3 + "}",
       "http://127.0.0.1/s/1,2,30,40/max/0/default.jpg", false},
      // A limit applies to the part.
      {R"({"type": "SpecificResource", "source": {"id": "b.jpg", "type": "Image", "service": {
           "id": "http://127.0.0.1/s", "type": "ImageService3", "maxWidth": 100}}, "selector":
           [{"type": "ImageApiSelector", "region": "0,0,1000,500"}]})",
       "http://127.0.0.1/s/0,0,1000,500/100,50/0/default.jpg", false},
      // No service that cuts: the whole image, and the page says so.
      {R"({"type": "SpecificResource", "source": "http://127.0.0.1/img/b.jpg",
           "selector": {"type": "FragmentSelector", "value": "xywh=0,0,10,10"}})",
       "http://127.0.0.1/img/b.jpg", true},
      {R"({"id": "b.jpg#xywh=pixel:0,0,10,10", "type": "Image", "service": {"id":
           "http://127.0.0.1/s", "type": "ImageService3", "profile": "level0"}})",
       "http://127.0.0.1/s/full/max/0/default.jpg", true},
      // A selector that cannot be read selects nothing.
      {R"({"type": "SpecificResource", "source": {"id": "b.jpg", "type": "Image", )" + service3 +
           R"(}, "selector": {"type": "ImageApiSelector", "region": "1,2,x,4", "rotation": "400"}})",
       "http://127.0.0.1/s/full/max/0/default.jpg", false},
      // Choices of choices, and a 2.x SpecificResource's "full".
      {R"({"type": "Choice", "items": [{"type": "Choice", "items": [{"type": "Sound",
           "id": "a.mp3"}, {"id": "c.jpg", "type": "Image"}]}]})",
       "http://127.0.0.1:8080/iiif/book1/c.jpg", false},
      {R"({"@type": "oa:SpecificResource", "full": {"@id": "d.jpg", "@type": "dctypes:Image"},
           "selector": {"@type": "oa:FragmentSelector", "value": "xywh=1,1,5,5"}})",
       "http://127.0.0.1:8080/iiif/book1/d.jpg", true},
      // A painting whose body gives no image is a page lost, not a blank leaf.
      {R"({"type": "SpecificResource", "selector": {"type": "ImageApiSelector"}})", "", false},
      {R"({"type": "Video", "id": "v.mp4"})", "", false},
      {R"("http://127.0.0.1/img/b.jpg")", "", false},
  };
  for (const Case& c : cases) {
    const Text json = "{" + kP3 + R"(, "type": "Manifest", "items": [)" + Canvas3("", c.body) + "]}";
    const IiifManifestRead read = ReadIiifManifest(json, kManifestUrl, "en");
    ASSERT_EQ(read.error, IiifManifestError::kNone) << c.body << ": " << read.detail;
    const auto& pages = read.manifest.pages;
    EXPECT_EQ(pages.empty() ? Text() : pages[0].imageUrl, c.url) << c.body;
    // wholeImageForPart is only meaningful for a page that exists. A skipped body is instead
    // checked for its reason and for a non-empty detail.
    if (!pages.empty()) {
      EXPECT_EQ(pages[0].wholeImageForPart, c.whole) << c.body;
    }
    if (pages.empty()) {
      ASSERT_EQ(read.manifest.skipped.size(), 1u) << c.body;
      EXPECT_EQ(read.manifest.skipped[0].reason, c.reason) << c.body;
      EXPECT_FALSE(read.manifest.skipped[0].detail.empty()) << c.body;
    }
  }
}

// The painting targets the 1000 x 1500 top-left part of a 2000 x 3000 canvas. The image's 1000 x
// 1500 fills that part exactly, so it is not smaller, though it is half the canvas.
TEST(IiifManifest, AnImagePaintedOnPartOfItsCanvasIsMeasuredAgainstThatPart) {
  const Text canvas = R"({"type": "Canvas", "width": 2000, "height": 3000, "items": [{"type":
      "AnnotationPage", "items": [{"type": "Annotation", "motivation": "painting",
      "target": "http://127.0.0.1/c1#xywh=0,0,1000,1500", "body": {"id": "b.jpg", "type":
      "Image", "width": 1000, "height": 1500}}]}]})";
  const IiifManifestRead read = ReadIiifManifest(
      "{" + kP3 + R"(, "type": "Manifest", "items": [)" + canvas + "]}", kManifestUrl, "en");
  ASSERT_EQ(read.manifest.pages.size(), 1u) << read.detail;
  EXPECT_FALSE(read.manifest.pages[0].smallerThanCanvas);
}

TEST(IiifManifest, ALoneSurrogateEscapeReadsAsAReplacementCharacter) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(a\ud800b)", "a\xEF\xBF\xBD" "b"},
      {R"(\udc00)", "\xEF\xBF\xBD"},
      {R"(\ud800\ud800\udc00)", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {R"(\ud83d\udcd6 ok)", "\xF0\x9F\x93\x96 ok"},
      {R"(\ud800\n)", "\xEF\xBF\xBD\n"},
      {R"(\ud800\u0041)", "\xEF\xBF\xBD" "A"},
      {R"(\\ud800)", "\\ud800"},  // an escaped backslash, then plain letters
      {R"(x\ud800)", "x\xEF\xBF\xBD"},
  };
  // Each label is the manifest's only "none" label, so the decoded escape is seen directly as the
  // title.
  for (const auto& [label, title] : cases) {
    const Text json = "{" + kP3 + R"(, "type": "Manifest", "label": {"none": [")" + label +
                      R"("]}, "items": []})";
    const IiifManifestRead read = ReadIiifManifest(json, kManifestUrl, "en");
    ASSERT_EQ(read.error, IiifManifestError::kNone) << label << ": " << read.detail;
    EXPECT_EQ(read.manifest.title, title) << label;
  }
}

TEST(IiifManifest, RefusesMoreCanvasesThanABookHas) {
  const auto manifest = [](std::size_t canvases) {
    Text json = "{" + kP3 + R"(, "type": "Manifest", "items": [)";
    // Each canvas is an empty object with no image. The manifest at the limit therefore reads
    // without error but skips every canvas, and the count of skipped entries equals
    // kIiifMaxCanvases.
    for (std::size_t i = 0; i < canvases; ++i) json += i ? ",{}" : "{}";
    return json + "]}";
  };
  const IiifManifestRead most = ReadIiifManifest(manifest(kIiifMaxCanvases), kManifestUrl, "en");
  EXPECT_EQ(most.error, IiifManifestError::kNone) << most.detail;
  EXPECT_EQ(most.manifest.skipped.size(), kIiifMaxCanvases);
  const IiifManifestRead more = ReadIiifManifest(manifest(kIiifMaxCanvases + 1), kManifestUrl, "en");
  EXPECT_EQ(more.error, IiifManifestError::kTooManyCanvases);
  // One canvas over the limit refuses the whole manifest, and the detail names the limit as a
  // number.
  EXPECT_NE(more.detail.find("more than 100000 canvases"), Text::npos) << more.detail;
}

// The library's structure: ranges nested or named by id become the outline, each at its
// first page; the words about the book become plain text.
TEST(IiifManifest, StructuresAndWordsAboutTheBookAreRead) {
  const auto canvas = [](int n) {
    return R"({"id": "http://127.0.0.1/c)" + std::to_string(n) +
           R"(", "type": "Canvas", "items": [{"type": "AnnotationPage", "items": [{"type":
           "Annotation", "motivation": "painting", "body": {"id": "p.jpg", "type": "Image"}}]}]})";
  };
  // Traced: r1 lists c2 with a fragment and nests c1, so its first page is 0, the earliest page
  // below it and not its first item. r2 names r3 by id, so r3 becomes r2's child rather than a
  // top-level range. r3's c4 comes through a SpecificResource source and gives page 3. r4 names
  // c9, which no canvas has, and is left out. HTML tags in labels and the summary are dropped.
  const Text json = "{" + kP3 + R"(, "type": "Manifest",
    "label": {"la": ["Horae"]}, "summary": {"en": ["A <b>book</b> of hours"]},
    "metadata": [{"label": {"en": ["Author"]}, "value": {"none": ["Anon."]}},
                 {"label": {"en": ["Language"]}, "value": {"en": ["lat"]}}],
    "requiredStatement": {"label": {"en": ["Attribution"]}, "value": {"en": ["The Library"]}},
    "rights": "http://creativecommons.org/licenses/by/4.0/",
    "items": [)" + canvas(1) + "," + canvas(2) + "," + canvas(3) + "," + canvas(4) + R"(],
    "structures": [
      {"id": "r1", "type": "Range", "label": {"en": ["Part one"]}, "items": [
        {"id": "http://127.0.0.1/c2#xywh=0,0,1,1", "type": "Canvas"},
        {"type": "Range", "label": {"en": ["Chapter <i>1</i>"]}, "items": [
          {"type": "Range", "label": {"en": ["Section"]}, "items": [
            {"id": "http://127.0.0.1/c1", "type": "Canvas"}]}]}]},
      {"id": "r2", "type": "Range", "label": {"en": ["Part two"]}, "items": [
        {"id": "r3", "type": "Range"}]},
      {"id": "r3", "type": "Range", "label": {"en": ["Chapter 2"]}, "items": [
        {"type": "SpecificResource", "source": "http://127.0.0.1/c4"}]},
      {"id": "r4", "type": "Range", "label": {"en": ["Nothing here"]}, "items": [
        {"id": "http://127.0.0.1/c9", "type": "Canvas"}]}]})";
  const IiifManifestRead read = ReadIiifManifest(json, kManifestUrl, "en");
  ASSERT_EQ(read.error, IiifManifestError::kNone) << read.detail;
  const IiifManifest& book = read.manifest;
  ASSERT_EQ(book.ranges.size(), 2u);
  EXPECT_EQ(book.ranges[0].label, "Part one");
  EXPECT_EQ(book.ranges[0].firstPage, 0u);
  ASSERT_EQ(book.ranges[0].children.size(), 1u);
  EXPECT_EQ(book.ranges[0].children[0].label, "Chapter 1");
  EXPECT_EQ(book.ranges[0].children[0].children[0].label, "Section");
  EXPECT_EQ(book.ranges[1].label, "Part two");
  EXPECT_EQ(book.ranges[1].firstPage, 3u);
  ASSERT_EQ(book.ranges[1].children.size(), 1u);
  EXPECT_EQ(book.ranges[1].children[0].label, "Chapter 2");
  EXPECT_EQ(book.about.author, "Anon.");
  EXPECT_EQ(book.about.summary, "A book of hours");
  // The required statement joins its label and value with ": ". The metadata entries labelled
  // Author and Language fill the author and language fields.
  EXPECT_EQ(book.about.requiredStatement, "Attribution: The Library");
  EXPECT_EQ(book.about.rights, "http://creativecommons.org/licenses/by/4.0/");
  EXPECT_EQ(book.about.language, "lat");

  // 2.x: ranges name their canvases and parts by id; "top" says where the outline starts.
  const Text json2 = "{" + kP2 + R"(, "@type": "sc:Manifest", "label": "T",
    "sequences": [{"canvases": [)" +
      Canvas2("a", R"({"@id": "a.jpg", "@type": "dctypes:Image"})") + "," +
      Canvas2("b", R"({"@id": "b.jpg", "@type": "dctypes:Image"})") + R"(]}],
    "structures": [{"@id": "t", "@type": "sc:Range", "viewingHint": "top", "label": "All",
                    "ranges": ["x"]},
                   {"@id": "x", "@type": "sc:Range", "label": "Second", "canvases": ["c-b"]}]})";
  // Canvas2 gives no @id, so each canvas gets "c-a" or "c-b" inserted after its label. The pattern
  // includes the closing quote and comma, so it cannot match the "All" label. Each find must
  // succeed, or replace would be given npos.
  Text withIds = json2;
  for (const char* label : {"a", "b"}) {
    const Text from = R"("label": ")" + Text(label) + R"(",)";
    withIds.replace(withIds.find(from), from.size(),
                    from + R"( "@id": "c-)" + label + R"(",)");
  }
  const IiifManifestRead read2 = ReadIiifManifest(withIds, kManifestUrl, "en");
  ASSERT_EQ(read2.error, IiifManifestError::kNone) << read2.detail;
  ASSERT_EQ(read2.manifest.ranges.size(), 1u);
  EXPECT_EQ(read2.manifest.ranges[0].label, "All");
  // The top range "All" reaches canvas c-b only through range "x", and c-b is the second page, so
  // firstPage is 1.
  EXPECT_EQ(read2.manifest.ranges[0].firstPage, 1u);
  ASSERT_EQ(read2.manifest.ranges[0].children.size(), 1u);
  EXPECT_EQ(read2.manifest.ranges[0].children[0].label, "Second");
}

TEST(IiifCollection, ListsItsManifestsAndCollections) {
  const Text three = "{" + kP3 + R"(, "type": "Collection", "label": {"en": ["Series"]},
    "items": [{"id": "v1/manifest.json", "type": "Manifest", "label": {"en": ["Vol. 1"]}},
              {"id": "https://127.0.0.1/sub", "type": "Collection", "label": "Sub"},
              {"id": "javascript:x", "type": "Manifest"}, {"id": "c1", "type": "Canvas"}]})";
  const IiifCollectionRead read = ReadIiifCollection(three, "https://127.0.0.1/s/top", "en");
  ASSERT_EQ(read.error, IiifManifestError::kNone) << read.detail;
  EXPECT_EQ(read.collection.title, "Series");
  ASSERT_EQ(read.collection.members.size(), 2u);
  EXPECT_EQ(read.collection.members[0].url, "https://127.0.0.1/s/v1/manifest.json");
  EXPECT_EQ(read.collection.members[0].label, "Vol. 1");
  EXPECT_FALSE(read.collection.members[0].collection);
  EXPECT_TRUE(read.collection.members[1].collection);

  // Members of a 2.x collection come with the collections listed before the manifests, whatever
  // the key order in the text.
  const Text two = "{" + kP2 + R"(, "@type": "sc:Collection", "label": "Old",
    "collections": [{"@id": "https://127.0.0.1/c2", "@type": "sc:Collection"}],
    "manifests": [{"@id": "https://127.0.0.1/m2", "@type": "sc:Manifest", "label": "Two"}]})";
  const IiifCollectionRead old = ReadIiifCollection(two, "https://127.0.0.1/", "en");
  ASSERT_EQ(old.error, IiifManifestError::kNone) << old.detail;
  ASSERT_EQ(old.collection.members.size(), 2u);
  EXPECT_TRUE(old.collection.members[0].collection);
  EXPECT_EQ(old.collection.members[1].label, "Two");

  // A manifest handed to the collection reader is refused as kNotManifest.
  EXPECT_EQ(ReadIiifCollection("{" + kP3 + R"(, "type": "Manifest"})", "https://127.0.0.1/", "en")
                .error,
            IiifManifestError::kNotManifest);
}

// Builds depth nested empty arrays; depth 2 gives "[[]]".
Text Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(IiifManifest, InputThatIsNoManifestIsRefusedSayingWhatItIs) {
  struct Case {
    Text bytes;
    IiifManifestError error;
    const char* detail;  // a piece of it
  };
  // Depth is checked while reading. kIiifMaxNesting arrays parse but are no manifest, one more is
  // kTooDeep, and 200000 unclosed brackets are also kTooDeep rather than an end-of-input error.
  // Inside a manifest object, kIiifMaxNesting arrays plus the object exceed the limit. A control
  // character in the type is shown escaped. A byte-order mark and blank lines before an HTML
  // doctype still count as a web page.
  const Case cases[] = {
      {"", IiifManifestError::kNotJson, "unexpected end of input"},
      {R"({"label": tru})", IiifManifestError::kNotJson, "line 1, column 14"},
      {"{\"label\": \"\xFF\"}", IiifManifestError::kNotJson, "UTF-8"},
      {"{} {}", IiifManifestError::kNotJson, "end of input"},
      {R"({"width": 1e999})", IiifManifestError::kNotJson, "number overflow"},
      {"[1, 2]", IiifManifestError::kNotManifest, "a JSON array"},
      {R"({"type": "Manifest"})", IiifManifestError::kNotManifest, "without @context (type Manifest)"},
      {"{" + kP3 + R"(, "type": "Collection"})", IiifManifestError::kCollection, "a Collection"},
      {"{" + kP2 + R"(, "@type": "sc:Collection"})", IiifManifestError::kCollection, "a Collection"},
      {"{" + kP3 + R"(, "type": "Canvas"})", IiifManifestError::kNotManifest, "type Canvas"},
      {"{" + kP3 + R"(, "type": "\u001b[2J"})", IiifManifestError::kNotManifest, "type \\x1b[2J"},
      {R"({"@context": "http://iiif.io/api/image/2/context.json", "@id": "http://127.0.0.1/i",
          "profile": "http://iiif.io/api/image/2/level1.json", "width": 10, "height": 10})",
       IiifManifestError::kNotManifest, "Image API"},
      {R"({"@context": "https://schema.org", "type": "Book"})", IiifManifestError::kNotManifest,
       "@context names https://schema.org"},
      {Nested(kIiifMaxNesting), IiifManifestError::kNotManifest, "array"},
      {Nested(kIiifMaxNesting + 1), IiifManifestError::kTooDeep, "64"},
      {std::string(200000, '['), IiifManifestError::kTooDeep, "64"},
      {"{" + kP3 + R"(, "type": "Manifest", "x": )" + Nested(kIiifMaxNesting) + "}",
       IiifManifestError::kTooDeep, "64"},
      {std::string(kIiifMaxManifestBytes + 1, ' '), IiifManifestError::kTooLarge, "67108865 bytes"},
      {"\xEF\xBB\xBF\n  <!DOCTYPE html><title>Sign in</title>", IiifManifestError::kWebPage,
       "web page"},
      {"{" + kP2 + R"(, "@type": "sc:Manifest", "items": {"a": {}}, "sequences": {}})",
       IiifManifestError::kNone, ""},
  };
  for (const Case& c : cases) {
    const IiifManifestRead read = ReadIiifManifest(c.bytes, kManifestUrl, "en");
    // Only the first 60 bytes are printed, which keeps the message short for the case just over
    // the byte limit.
    const Text shown = c.bytes.substr(0, 60);
    if (c.error == IiifManifestError::kNone) {
      EXPECT_TRUE(read.manifest.pages.empty()) << shown;
    }
    EXPECT_EQ(read.error, c.error) << shown << ": " << read.detail;
    // For the accepted case the expected detail is empty, and find of an empty string always
    // succeeds, so only the error code is really checked there.
    EXPECT_NE(read.detail.find(c.detail), Text::npos) << shown << ": " << read.detail;
  }
}

TEST(IiifFolderName, IsSafeOnWindowsAndLinux) {
  struct Case {
    Text title;
    Text fallback;
    Text name;
  };
  // The 300 three-byte characters come to 900 bytes, well over both limits the cases below show:
  // 80 characters and 200 bytes.
  Text cjk;
  for (int i = 0; i < 300; ++i) cjk += "書";
  // Cut at 200 bytes too: 66 three-byte characters, 50 four-byte ones.
  Text cjk66;
  for (int i = 0; i < 66; ++i) cjk66 += "書";
  Text emoji, emoji50;
  for (int i = 0; i < 64; ++i) emoji += "\xF0\x9F\x93\x96";
  for (int i = 0; i < 50; ++i) emoji50 += "\xF0\x9F\x93\x96";
  // Path and reserved characters each become one underscore, and so do the control and invalid
  // bytes. A Windows device name gets an underscore after its base, the part before the first dot,
  // even with a space before the dot; CONSOLE is not one. After cutting, trailing spaces and dots
  // are trimmed again: "CON" plus 77 spaces plus "x" is cut to 80 characters, trimmed to "CON",
  // then marked. Empty, "." and ".." fall back, the fallback gets the same treatment, and "book"
  // is used when both are empty. "?" gives "_", which is a name, so no fallback.
  const Case cases[] = {
      {"../../x", "f", ".._.._x"},
      {R"(a<b>c:d"e/f\g|h?i*j)", "f", "a_b_c_d_e_f_g_h_i_j"},
      {"a\x01" "b\tc\x7f" "d\xC2\x85" "e\xE2\x80\xAE" "f", "f", "a_b_c_d_e_f"},
      {"a\xFF" "b", "f", "a_b"},
      {"CON", "f", "CON_"},
      {"con.txt", "f", "con_.txt"},
      {"Lpt9.tar.gz", "f", "Lpt9_.tar.gz"},
      {"nul .x", "f", "nul_ .x"},
      {"COM\xC2\xB9", "f", "COM\xC2\xB9_"},
      {"CONSOLE", "f", "CONSOLE"},
      {"  Title. . .", "f", "Title"},
      {"\xE3\x80\x80Title\xE2\x80\x8B", "f", "Title"},
      {cjk, "f", cjk66},
      {emoji, "f", emoji50},
      // A device name the cut leaves.
      {"CON" + std::string(77, ' ') + "x", "f", "CON_"},
      {"nul" + std::string(80, ' ') + "x", "f", "nul_"},
      {"COM1." + std::string(76, ' ') + "x", "f", "COM1_"},
      {"LPT9" + std::string(100, '.'), "f", "LPT9_"},
      {std::string(79, 'a') + " bcd", "f", std::string(79, 'a')},  // cut, then trimmed again
      {"", "book7", "book7"},
      {".", "book7", "book7"},
      {"..", "book7", "book7"},
      {" ... ", "AUX", "AUX_"},
      {"", "", "book"},
      {"?", "..", "_"},
  };
  for (const Case& c : cases) {
    const Text name = IiifFolderName(c.title, c.fallback);
    EXPECT_EQ(name, c.name) << c.title;
    EXPECT_TRUE(IsValidUtf8(name)) << c.title;
  }
}

TEST(NumberedFolderName, StaysWithinTheLimits) {
  EXPECT_EQ(NumberedFolderName("Book of Hours", 2), "Book of Hours (2)");
  Text cjk;
  for (int i = 0; i < 66; ++i) cjk += "書";
  // 66 three-byte characters are 198 bytes, and " (12)" adds 5, which goes past the byte limit.
  // The title is shortened on a character boundary so that the suffix still fits.
  const Text numbered = NumberedFolderName(cjk, 12);
  EXPECT_LE(numbered.size(), kFolderNameBytes);
  EXPECT_TRUE(IsValidUtf8(numbered));
  EXPECT_EQ(numbered.substr(numbered.size() - 5), " (12)");
  // 79 a's plus " CON" cut to leave room for " (3)" keeps 76 a's, so the device name is cut away
  // entirely and needs no underscore.
  EXPECT_EQ(NumberedFolderName(std::string(79, 'a') + " CON", 3), std::string(76, 'a') + " (3)");
}

TEST(IiifFallbackName, IsTheBooksPieceOfTheAddress) {
  // The name is the path piece before a file called manifest.json in any case, with query and
  // fragment ignored. Otherwise it is the file name without ".json". Percent escapes are decoded
  // to UTF-8, and a bare host gives host and port.
  const std::pair<Text, Text> cases[] = {
      {"http://127.0.0.1:8080/iiif/book1/manifest.json", "book1"},
      {"http://127.0.0.1:8080/iiif/book1/Manifest?x=1#y", "book1"},
      {"http://127.0.0.1:8080/manifests/abc.json", "abc"},
      {"http://127.0.0.1:8080/iiif/%E6%9B%B8/manifest.json", "書"},
      {"http://127.0.0.1:8080/", "127.0.0.1:8080"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(IiifFallbackName(url), name) << url;
}

}  // namespace

}  // namespace bf
