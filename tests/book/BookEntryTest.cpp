// The book behind a pasted address: what its shape says, and what the page it answers with
// shows. The snippets are written for these tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "book/BookEntry.h"

namespace bf {

namespace {

TEST(BookEntry, TheShapeOfAnAddressSaysWhatItIsWithoutAsking) {
  struct Case {
    const char* address;
    EntryKind kind;
    const char* url;  // the manifest, for kManifest
  };
  const Case cases[] = {
      {"http://127.0.0.1/shelf/vol7/1/Default.html", EntryKind::kFlipbook, ""},
      {"HTTPS://127.0.0.1/shelf/vol7/1/default.HTM", EntryKind::kFlipbook, ""},
      // A start page of another name, or no book folder: the page decides.
      {"http://127.0.0.1/shelf/vol7/1/index.html", EntryKind::kLook, ""},
      {"http://127.0.0.1/books/mine/Default.html", EntryKind::kLook, ""},
      {"https://127.0.0.1/iiif/b1/manifest.json", EntryKind::kManifest,
       "https://127.0.0.1/iiif/b1/manifest.json"},
      {"https://127.0.0.1/iiif/b1/Manifest", EntryKind::kManifest,
       "https://127.0.0.1/iiif/b1/Manifest"},
      // Internet Archive items, with the page and mode viewers add.
      {"https://archive.org/details/book_0042", EntryKind::kManifest,
       "https://iiif.archive.org/iiif/3/book_0042/manifest.json"},
      {"https://www.archive.org/details/book.42/page/n5/mode/2up?q=x", EntryKind::kManifest,
       "https://iiif.archive.org/iiif/3/book.42/manifest.json"},
      {"https://archive.org/search?query=x", EntryKind::kLook, ""},
      {"https://archive.org/details/", EntryKind::kLook, ""},
      {"https://archive.org/details/a%2F..%2Fb", EntryKind::kLook, ""},
      // A viewer whose address names its manifest.
      {"https://127.0.0.1/viewer/?manifest=https%3A%2F%2F127.0.0.1%2Fm%2F1", EntryKind::kManifest,
       "https://127.0.0.1/m/1"},
      {"https://127.0.0.1/mirador?a=1&manifestId=/m/2#x", EntryKind::kManifest,
       "https://127.0.0.1/m/2"},
      {"https://127.0.0.1/uv.html?manifest=javascript:alert(1)", EntryKind::kLook, ""},
      // A content state: base64url JSON of an annotation whose target is part of a manifest.
      {"https://127.0.0.1/v?iiif-content=eyJ0eXBlIjoiQW5ub3RhdGlvbiIsInRhcmdldCI6eyJ0eXBlIjoiQ2Fu"
       "dmFzIiwicGFydE9mIjpbeyJpZCI6Imh0dHBzOi8vMTI3LjAuMC4xL20vMyIsInR5cGUiOiJNYW5pZmVzdCJ9XX19",
       EntryKind::kManifest, "https://127.0.0.1/m/3"},
      {"https://127.0.0.1/view/ID", EntryKind::kLook, ""},
      {"https://127.0.0.1/iiif/ID", EntryKind::kLook, ""},
      {"https://127.0.0.1/m/ab:MANIFEST:3", EntryKind::kLook, ""},
  };
  for (const Case& c : cases) {
    const EntryByShape entry = EntryOf(c.address);
    EXPECT_EQ(entry.kind, c.kind) << c.address;
    EXPECT_EQ(entry.url, c.url) << c.address;
  }
}

TEST(BookEntry, APageIsReadForTheBooksItShows) {
  const Text page = "https://127.0.0.1/view/b1";
  struct Case {
    const char* what;
    std::string bytes;
    PageKind kind;
    std::vector<Text> manifests;
    std::vector<Text> configs;
  };
  const Case cases[] = {
      {"a manifest", R"(  {"@context": "x"})", PageKind::kJson, {}, {}},
      {"an image", "\xFF\xD8\xFF\xE0 jfif", PageKind::kImage, {}, {}},
      {"a PDF", "%PDF-1.7\n", PageKind::kOther, {}, {}},
      {"a linked manifest", R"(<!DOCTYPE html><html><head><title>Book</title>
          <link rel="alternate" type="application/ld+json;profile=&quot;iiif&quot;" href="/iiif/b1/manifest">
          </head></html>)",
       PageKind::kHtml, {"https://127.0.0.1/iiif/b1/manifest"}, {}},
      {"drag and drop links and data attributes, one manifest named twice",
       R"(<html><body><a href="https://127.0.0.1/drag?manifest=https://127.0.0.1/m/1">IIIF</a>
          <div data-manifest="/m/1"></div>
          <a href="?x=1&amp;manifestId=%2Fm%2F2">Second</a></body></html>)",
       PageKind::kHtml, {"https://127.0.0.1/m/1", "https://127.0.0.1/m/2"}, {}},
      {"an inline viewer configuration",
       R"(<html><script>var uv = {"manifestUri": "https:\/\/127.0.0.1\/m\/9"};
          mirador({windows: [{ manifestId: 'https://127.0.0.1/m/10' }]});
          /* manifest: "x" is no address */ var other = {"webmanifest": "https://127.0.0.1/no"};
          </script><link rel="manifest" href="/site.webmanifest"></html>)",
       PageKind::kHtml, {"https://127.0.0.1/m/9", "https://127.0.0.1/m/10"}, {}},
      {"an HTML5 flipbook export",
       R"(<html><head><base href="https://127.0.0.1/books/b7/index.html">
          <script src="javascript/config.js?v=2"></script>
          <script src="mobile/javascript/config.js"></script></head></html>)",
       PageKind::kHtml, {}, {"https://127.0.0.1/books/b7/javascript/config.js?v=2",
                             "https://127.0.0.1/books/b7/mobile/javascript/config.js"}},
      {"commented out", R"(<html><!-- <link rel="alternate" type="application/ld+json"
          href="/m/1"> --></html>)", PageKind::kHtml, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PageFindings found = ReadEntryPage(c.bytes, page);
    EXPECT_EQ(found.kind, c.kind);
    std::vector<Text> manifests;
    for (const ManifestLink& link : found.manifests) manifests.push_back(link.url);
    EXPECT_EQ(manifests, c.manifests);
    EXPECT_EQ(found.configScripts, c.configs);
  }
  const PageFindings login = ReadEntryPage(
      "<html><title>Sign in &amp; read</title><form><input type=password></form></html>", page);
  EXPECT_TRUE(login.login);
  EXPECT_EQ(login.title, "Sign in & read");
  const PageFindings labelled = ReadEntryPage(
      R"(<html><a href="/v?manifest=/m/1"> Volume <b>1</b></a></html>)", page);
  ASSERT_EQ(labelled.manifests.size(), 1u);
  EXPECT_EQ(labelled.manifests[0].label, "Volume 1");
}

}  // namespace

}  // namespace bf
