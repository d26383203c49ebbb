// IIIF books end to end against nginx serving manifests and page images at static Image API
// paths: the image each page is asked for, the book folder named from the label, the
// manifest kept, what the reader files are told, and the answers that name no book.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "book/IiifManifest.h"
#include "book/PageRange.h"
#include "fetch/FetchBook.h"
#include "fetch/FetchObserver.h"
#include "fetch/ReaderFiles.h"
#include "fetch/Texts.h"
#include "tests/image/TestJpegs.h"
#include "tests/reader/SolidJpeg.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

namespace bf {

namespace {

namespace fs = std::filesystem;

class QuietObserver : public FetchObserver {
 public:
  void SetStatus(const Text& text) override { statuses.push_back(text); }
  void PageDone(const PageOutcome&) override {}
  void ShowMessage(const Text& text, const Text&, int) override { messages.push_back(text); }
  std::vector<Text> statuses;
  std::vector<Text> messages;
};

// A IIIF 3.0 canvas painted with one image body (JSON text).
std::string Canvas3(int n, const std::string& label, const std::string& body) {
  const std::string id = "\"https://example.invalid/c" + std::to_string(n) + "\"";
  std::string items = "[]";
  if (!body.empty()) {
    items = R"([{"type":"AnnotationPage","items":[{"type":"Annotation","motivation":"painting",)"
            R"("body":)" +
            body + R"(,"target":)" + id + "}]}]";
  }
  return R"({"id":)" + id + R"(,"type":"Canvas","width":60,"height":80,"label":)" + label +
         R"(,"items":)" + items + "}";
}

std::string Manifest3(const std::string& label, const std::vector<std::string>& canvases,
                      const std::string& extra = "") {
  std::string items;
  for (const std::string& canvas : canvases) items += (items.empty() ? "" : ",") + canvas;
  return R"({"@context":"http://iiif.io/api/presentation/3/context.json","type":"Manifest",)"
         R"("id":"https://example.invalid/m","label":)" +
         label + extra + R"(,"items":[)" + items + "]}";
}

class IiifFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NginxOptions options;
    options.serverConfig =
        "access_log " + (m_logs / "access.log").string() + " protocols;\n" +
        "location = /busy/p.jpg { add_header Retry-After 1 always; return 429; }\n"
        "location /stop/ { add_header Retry-After 86400 always; return 429; }\n"
        "location = /moved/manifest.json { return 302 /real/dir/manifest.json; }\n";
    m_server = std::make_unique<NginxServer>(m_served.Path(), options);
    ASSERT_TRUE(m_server->Started()) << m_server->ErrorLog();
    m_base = m_server->BaseUrl();
    m_settings.bookRoot = m_root.Path().string();
    m_settings.reader = {true, false, false};
    m_settings.requests.maxRequestsPerSecond = 1000;  // the tests' own server: no pause
  }

  // A page image of its own colour at `path` below the served folder.
  std::string Image(const std::string& path, std::uint8_t red) {
    SolidJpegOptions options;
    options.r = red;
    const Bytes bytes = SolidJpeg(options);
    const std::string text(bytes.begin(), bytes.end());
    fs::create_directories((m_served / path).parent_path());
    WriteFileBytes(m_served / path, text);
    return text;
  }

  std::string Serve(const std::string& path, const std::string& text) {
    fs::create_directories((m_served / path).parent_path());
    WriteFileBytes(m_served / path, text);
    return m_base + path;
  }

  FetchReport Fetch(const std::string& url, QuietObserver* observer = nullptr) {
    QuietObserver quiet;
    return FetchBook(url, m_settings, observer != nullptr ? *observer : quiet);
  }

  std::vector<AccessLogLine> Requests(std::size_t count) const {
    return ReadAccessLog(m_logs / "access.log", count);
  }

  // A static tile set as vips makes one (level 0, tiles of 256 at every scale, no full-size
  // image) of a test picture, served at iiif/<name>, with its info.json naming where it is
  // served and capping whole images at `maxWidth` (vips writes no cap); `quality` above 89
  // gives tiles without colour subsampling. The service's address.
  std::string TileSet(const std::string& name, int width, int height, bool v3, int quality,
                      int maxWidth) {
    TempDir work;
    const fs::path source = work / "source.jpg";
    WriteBytes(source, EncodeJpeg(TestPicture(width, height, 3, 7), {95, 1, 1}));
    const fs::path out = m_served / "iiif" / name;
    fs::create_directories(out.parent_path());
    const int status =
        RunProgram({"vips", "dzsave", source.string(), out.string(), "--layout",
                    v3 ? "iiif3" : "iiif", "--tile-size", "256", "--overlap", "0", "--id",
                    m_base + "iiif", "--suffix", ".jpg[Q=" + std::to_string(quality) + "]"});
    EXPECT_EQ(status, 0) << "vips dzsave (libvips-tools)";
    std::string info = ReadFileText(out / "info.json");
    info.insert(info.find('{') + 1, "\"maxWidth\": " + std::to_string(maxWidth) + ",");
    WriteFileBytes(out / "info.json", info);
    return m_base + "iiif/" + name;
  }

  // A canvas of a 3.0 manifest whose image comes through `service`.
  static std::string ServedCanvas(int n, const std::string& service, bool v3, int width,
                                  int height) {
    const std::string kind =
        v3 ? R"("type":"ImageService3","profile":"level0")"
           : R"("@type":"ImageService2","profile":"http://iiif.io/api/image/2/level0.json")";
    return R"({"id":"https://example.invalid/c)" + std::to_string(n) +
           R"(","type":"Canvas","width":)" + std::to_string(width) + R"(,"height":)" +
           std::to_string(height) + R"(,"label":")" + std::to_string(n) +
           R"(","items":[{"type":"AnnotationPage","items":[{"type":"Annotation",)"
           R"("motivation":"painting","target":"x","body":{"id":")" +
           service + R"(/x.jpg","type":"Image","service":[{)" + (v3 ? "\"id\"" : "\"@id\"") +
           R"(:")" + service + "\"," + kind + "}]}}]}]}";
  }

  // The tiles of a served set at full size, where each goes in the page.
  std::vector<PlacedTile> FullSizeTiles(const std::string& name, int width, int height) const {
    std::vector<PlacedTile> tiles;
    for (int y = 0; y < height; y += 256) {
      for (int x = 0; x < width; x += 256) {
        const int w = std::min(256, width - x), h = std::min(256, height - y);
        const fs::path region = m_served / "iiif" / name /
                                (std::to_string(x) + "," + std::to_string(y) + "," +
                                 std::to_string(w) + "," + std::to_string(h));
        // The tile at full size: w,h (3.0) or w, (2.x); an edge region may also hold a tile of
        // a smaller scale.
        for (const auto& size : fs::directory_iterator(region)) {
          const std::string name = size.path().filename().string();
          if (name == std::to_string(w) + "," + std::to_string(h) ||
              name == std::to_string(w) + ",") {
            tiles.push_back({size.path() / "0/default.jpg", x, y});
          }
        }
      }
    }
    return tiles;
  }

  std::vector<std::string> Folders() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_root.Path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TempDir m_served;
  TempDir m_root;
  TempDir m_logs;
  std::unique_ptr<NginxServer> m_server;
  std::string m_base;
  FetchSettings m_settings;
};

TEST_F(IiifFetchTest, AManifest3BookArrivesWithItsImagesLabelsAndDirection) {
  const std::string a = Image("iiif/a/full/max/0/default.jpg", 10);
  const std::string b = Image("iiif/b/full/60,80/0/default.jpg", 20);
  const std::string c = Image("iiif/c/full/22,30/0/default.jpg", 30);
  const std::string d = Image("plain/d.jpg", 40);
  const std::string body = R"({"type":"Image","format":"image/jpeg","width":60,"height":80,)";
  const std::string manifest = Manifest3(
      R"({"en":["A Book"],"zh":["一本书"]})",
      {Canvas3(1, R"({"none":["i"]})",
               body + R"("id":")" + m_base + R"(iiif/a/x.jpg","service":[{"id":")" + m_base +
                   R"(iiif/a","type":"ImageService3","profile":"level1"}]})"),
       // A level-0 service lists the sizes it has: the largest is asked for.
       Canvas3(2, R"({"en":["two"],"zh":["二"]})",
               body + R"("id":")" + m_base + R"(iiif/b/x.jpg","service":[{"id":")" + m_base +
                   R"(iiif/b/","type":"ImageService3","profile":"level0",)"
                   R"("sizes":[{"width":30,"height":40},{"width":60,"height":80}]}]})"),
       // A service that gives at most 30 pixels on a side: 22 by 30, and a note of it.
       Canvas3(3, R"({"none":["f. 1r"]})",
               body + R"("id":")" + m_base + R"(iiif/c/x.jpg","service":[{"id":")" + m_base +
                   R"(iiif/c","type":"ImageService3","profile":"level2","maxWidth":30}]})"),
       Canvas3(4, R"({"none":["f. 1v"]})", body + R"("id":")" + m_base + R"(plain/d.jpg"})"),
       Canvas3(5, R"({"none":["blank"]})", "")},
      R"(,"viewingDirection":"right-to-left","behavior":["paged"])");
  const std::string url = Serve("books/one/manifest.json", manifest);
  // What the services say of their images agrees with what the manifest says.
  const std::string info3 = R"({"@context":"http://iiif.io/api/image/3/context.json",)"
                            R"("type":"ImageService3","width":60,"height":80,)";
  Serve("iiif/a/info.json", info3 + R"("id":")" + m_base + R"(iiif/a","profile":"level1"})");
  Serve("iiif/b/info.json", info3 + R"("id":")" + m_base +
                                R"(iiif/b","profile":"level0",)"
                                R"("sizes":[{"width":30,"height":40},{"width":60,"height":80}]})");
  Serve("iiif/c/info.json",
        info3 + R"("id":")" + m_base + R"(iiif/c","profile":"level2","maxWidth":30})");

  const FetchReport report = Fetch(url);
  EXPECT_TRUE(report.Complete()) << (report.failures.empty() ? "" : report.failures[0].reason);
  ASSERT_EQ(Folders(), std::vector<std::string>{"一本书"});
  const fs::path folder = m_root / "一本书";
  EXPECT_EQ(ReadFileText(folder / "manifest.json"), manifest);
  const std::vector<std::string> expected = {a, b, c, d};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(ReadFileText(folder / ("pages/000" + std::to_string(i + 1) + ".jpg")), expected[i]);
  }
  ASSERT_EQ(report.notes.size(), 2u);
  EXPECT_EQ(report.notes[0].name, "canvas 5 (blank)");
  EXPECT_EQ(report.notes[0].reason, texts::kCanvasWithoutImage);
  EXPECT_EQ(report.notes[1].name, "pages/0003.jpg");
  EXPECT_EQ(report.notes[1].reason, texts::ServerCappedText(22, 30, 60, 80));

  // The reader is told what the manifest says, from the copy kept in the folder.
  const std::optional<ReaderBook> book = ReaderBookIn(folder.string());
  ASSERT_TRUE(book);
  EXPECT_EQ(book->title, "一本书");
  EXPECT_EQ(book->pageLabels, (std::vector<Text>{"i", "二", "f. 1r", "f. 1v"}));
  EXPECT_TRUE(book->rightToLeft);
  EXPECT_EQ(book->paged, std::optional<bool>(true));
  EXPECT_TRUE(fs::exists(folder / "index.html"));

  // A rerun asks for each page, and what each service says, only if it changed.
  const FetchReport rerun = Fetch(url);
  EXPECT_TRUE(rerun.Complete());
  const std::vector<AccessLogLine> requests = Requests(16);
  std::multiset<std::string> first;
  std::multiset<std::string> again;
  for (const AccessLogLine& line : requests)
    (first.size() < 8 ? first : again).insert(line.uri + " " + std::to_string(line.status));
  const std::multiset<std::string> asked = {"/books/one/manifest.json 200",
                                            "/iiif/a/info.json 200",
                                            "/iiif/b/info.json 200",
                                            "/iiif/c/info.json 200",
                                            "/iiif/a/full/max/0/default.jpg 200",
                                            "/iiif/b/full/60,80/0/default.jpg 200",
                                            "/iiif/c/full/22,30/0/default.jpg 200",
                                            "/plain/d.jpg 200"};
  EXPECT_EQ(first, asked);
  const std::multiset<std::string> current = {"/books/one/manifest.json 200",
                                              "/iiif/a/info.json 304",
                                              "/iiif/b/info.json 304",
                                              "/iiif/c/info.json 304",
                                              "/iiif/a/full/max/0/default.jpg 304",
                                              "/iiif/b/full/60,80/0/default.jpg 304",
                                              "/iiif/c/full/22,30/0/default.jpg 304",
                                              "/plain/d.jpg 304"};
  EXPECT_EQ(again, current);
}

TEST_F(IiifFetchTest, AManifest2BookWithPlainLabelsIsFetchedThroughItsServices) {
  const std::string a = Image("iiif2/a/full/full/0/default.jpg", 50);
  const std::string b = Image("iiif2/b/full/full/0/default.jpg", 60);
  std::string canvases;
  for (const char* id : {"a", "b"}) {
    canvases +=
        std::string(canvases.empty() ? "" : ",") + R"({"@type":"sc:Canvas","label":"p. )" + id +
        R"(","width":60,"height":80,"images":[{"@type":"oa:Annotation",)"
        R"("motivation":"sc:painting","resource":{"@id":")" +
        m_base + "iiif2/" + id + R"(/x.jpg","@type":"dctypes:Image","service":{"@id":")" + m_base +
        "iiif2/" + id + R"(","profile":"http://iiif.io/api/image/2/level1.json"}}}]})";
  }
  const std::string url =
      Serve("books/two/manifest",
            R"({"@context":"http://iiif.io/api/presentation/2/context.json","@type":"sc:Manifest",)"
            R"("label":"Plain Title","sequences":[{"canvases":[)" +
                canvases + "]}]}");
  const FetchReport report = Fetch(url);
  EXPECT_TRUE(report.Complete());
  const fs::path folder = m_root / "Plain Title";
  EXPECT_EQ(ReadFileText(folder / "pages/0001.jpg"), a);
  EXPECT_EQ(ReadFileText(folder / "pages/0002.jpg"), b);
  const std::optional<ReaderBook> book = ReaderBookIn(folder.string());
  ASSERT_TRUE(book);
  EXPECT_EQ(book->pageLabels, (std::vector<Text>{"p. a", "p. b"}));
  EXPECT_FALSE(book->rightToLeft);
  EXPECT_EQ(book->paged, std::optional<bool>(false));
}

TEST_F(IiifFetchTest, AnAnswerThatIsNoManifestCreatesNothing) {
  struct Case {
    const char* what;
    std::string path;
    std::string body;  // none: not served
    const char* says;
  };
  const Case cases[] = {
      {"a collection", "c/collection.json",
       R"({"@context":"http://iiif.io/api/presentation/3/context.json","type":"Collection",)"
       R"("items":[]})",
       texts::kCollectionEmpty},
      {"an image service's info.json", "i/info.json",
       R"({"@context":"http://iiif.io/api/image/3/context.json","type":"ImageService3"})",
       texts::kNotIiifManifest},
      {"broken JSON", "b/manifest.json", R"({"type":"Manifest",)", texts::kManifestNotJson},
      {"HTML", "h/manifest", "<html><body>Not found</body></html>", texts::kManifestIsWebPage},
      {"no manifest there", "missing/manifest.json", "", texts::kManifestNotFetched},
      {"no pages", "e/manifest.json",
       Manifest3(R"({"none":["Empty"]})", {Canvas3(1, R"({"none":["x"]})", "")}),
       texts::kManifestNoPages},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string url = c.body.empty() ? m_base + c.path : Serve(c.path, c.body);
    QuietObserver observer;
    const FetchReport report = Fetch(url, &observer);
    EXPECT_TRUE(report.addressUnusable);
    EXPECT_EQ(report.addressProblem.rfind(c.says, 0), 0u) << report.addressProblem;
    ASSERT_EQ(observer.messages.size(), 1u);
    EXPECT_TRUE(Folders().empty());
  }
}

TEST_F(IiifFetchTest, ALabelNamesAFolderInsideTheRootWhateverItSays) {
  Image("plain/p.jpg", 70);
  const std::string page =
      Canvas3(1, R"("p")", R"({"type":"Image","id":")" + m_base + R"(plain/p.jpg"})");
  std::string longTitle;
  for (int i = 0; i < 300; ++i) longTitle += "书";
  struct Case {
    std::string label;
    std::string folder;
  };
  const Case cases[] = {
      {"../../x", ".._.._x"},           {"CON", "CON_"},  {longTitle, longTitle.substr(0, 66 * 3)},
      {"a\\u001b[31mb. . ", "a_[31mb"}, {"", "nameless"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::remove_all(m_root.Path());
    fs::create_directories(m_root.Path());
    const std::string url =
        Serve("nameless/manifest.json", Manifest3("{\"none\":[\"" + c.label + "\"]}", {page}));
    const FetchReport report = Fetch(url);
    EXPECT_TRUE(report.Complete());
    EXPECT_EQ(Folders(), std::vector<std::string>{c.folder});
  }
}

// A library that says it is busy is asked again no sooner than it says; what still fails is
// named, the other pages arrive.
TEST_F(IiifFetchTest, A429IsWaitedOutAsItsRetryAfterAsks) {
  m_settings.requests.retry.maxRetries = 1;
  m_settings.requests.retry.firstPause = std::chrono::milliseconds(10);
  const std::string other = Image("plain/1.jpg", 100);
  const std::string url = Serve(
      "busy/manifest.json",
      Manifest3(R"({"none":["Busy"]})",
                {Canvas3(1, R"("1")", R"({"type":"Image","id":")" + m_base + R"(busy/p.jpg"})"),
                 Canvas3(2, R"("2")", R"({"type":"Image","id":")" + m_base + R"(plain/1.jpg"})")}));
  const FetchReport report = Fetch(url);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].name, "pages/0001.jpg");
  EXPECT_EQ(ReadFileText(m_root / "Busy/pages/0002.jpg"), other);
  std::vector<double> busy;
  for (const AccessLogLine& line : Requests(4)) {
    if (line.uri == "/busy/p.jpg") busy.push_back(line.time);
  }
  ASSERT_EQ(busy.size(), 2u);
  EXPECT_GE(busy[1] - busy[0], 1.0);
}

TEST_F(IiifFetchTest, UnlessToldHowFastALibraryIsAskedAboutOnceASecond) {
  m_settings.requests.maxRequestsPerSecond = 0;
  Image("plain/1.jpg", 80);
  Image("plain/2.jpg", 90);
  const std::string url = Serve(
      "slow/manifest.json",
      Manifest3(R"({"none":["Slow"]})",
                {Canvas3(1, R"("1")", R"({"type":"Image","id":")" + m_base + R"(plain/1.jpg"})"),
                 Canvas3(2, R"("2")", R"({"type":"Image","id":")" + m_base + R"(plain/2.jpg"})")}));
  EXPECT_TRUE(Fetch(url).Complete());
  const std::vector<AccessLogLine> requests = Requests(3);
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_GE(requests[i].time - requests[i - 1].time, 1.0) << requests[i].uri;
  }
}

// A page's name is its place in the book: when the manifest changes, each name must show the
// image the manifest now puts there, whatever an earlier run left under it.
TEST_F(IiifFetchTest, AChangedManifestGivesTheNewBookNotTheOldPages) {
  const std::string a = Image("plain/a.jpg", 10), b = Image("plain/b.jpg", 20),
                    c = Image("plain/c.jpg", 30);
  const auto manifest = [&](const std::vector<std::string>& images) {
    std::vector<std::string> canvases;
    for (const std::string& image : images) {
      canvases.push_back(
          Canvas3(static_cast<int>(canvases.size()) + 1, "\"" + image + "\"",
                  R"({"type":"Image","id":")" + m_base + "plain/" + image + R"(.jpg"})"));
    }
    return Serve("changing/manifest.json", Manifest3(R"({"none":["Changing"]})", canvases));
  };
  const fs::path pages = m_root / "Changing/pages";
  const auto held = [&] {
    std::vector<std::string> bodies;
    for (const auto& entry : fs::directory_iterator(pages))
      bodies.push_back(entry.path().filename().string());
    std::sort(bodies.begin(), bodies.end());
    for (std::string& name : bodies)
      name += "=" + std::string(ReadFileText(pages / name) == a   ? "a"
                                : ReadFileText(pages / name) == b ? "b"
                                : ReadFileText(pages / name) == c ? "c"
                                                                  : "?");
    return bodies;
  };

  ASSERT_TRUE(Fetch(manifest({"a", "b", "c"})).Complete());
  EXPECT_EQ(held(), (std::vector<std::string>{"0001.jpg=a", "0002.jpg=b", "0003.jpg=c"}));

  // Reversed: the files move to their new names and are only asked whether they changed.
  const FetchReport reversed = Fetch(manifest({"c", "b", "a"}));
  EXPECT_TRUE(reversed.Complete());
  EXPECT_EQ(held(), (std::vector<std::string>{"0001.jpg=c", "0002.jpg=b", "0003.jpg=a"}));
  std::multiset<int> statuses;
  const std::vector<AccessLogLine> requests = Requests(8);
  for (std::size_t i = 4; i < requests.size(); ++i) {
    if (requests[i].uri.find("/plain/") == 0) statuses.insert(requests[i].status);
  }
  EXPECT_EQ(statuses, (std::multiset<int>{304, 304, 304}));
  const std::optional<ReaderBook> book = ReaderBookIn((m_root / "Changing").string());
  ASSERT_TRUE(book);
  EXPECT_EQ(book->pageLabels, (std::vector<Text>{"c", "b", "a"}));

  // Two canvases dropped: their pages leave the folder, and the report says so.
  const FetchReport dropped = Fetch(manifest({"b"}));
  EXPECT_TRUE(dropped.Complete());
  EXPECT_EQ(held(), (std::vector<std::string>{"0001.jpg=b"}));
  std::vector<std::string> removed;
  for (const FetchFailure& note : dropped.notes) {
    if (note.reason == Text(texts::kPageRemoved)) removed.push_back(note.name + " " + note.url);
  }
  EXPECT_EQ(removed, (std::vector<std::string>{"pages/0001.jpg " + m_base + "plain/c.jpg",
                                               "pages/0003.jpg " + m_base + "plain/a.jpg"}));
}

// A run stopped during page 1 left its start; the manifest now puts another image there. The
// start of the old image is no start of the new one.
TEST_F(IiifFetchTest, APartialPageFromAnotherImageIsStartedOver) {
  const std::string a = Image("plain/a.jpg", 10), b = Image("plain/b.jpg", 20);
  const std::string url = Serve(
      "partial/manifest.json",
      Manifest3(R"({"none":["Partial"]})",
                {Canvas3(1, R"("1")", R"({"type":"Image","id":")" + m_base + R"(plain/b.jpg"})")}));
  for (const std::string& side : {"\n" + m_base + "plain/a.jpg\n", std::string("\n")}) {
    SCOPED_TRACE(side);
    fs::remove_all(m_root.Path());
    fs::create_directories(m_root / "Partial/pages");
    WriteFileBytes(m_root / "Partial/pages/0001.jpg.tmp", a.substr(0, a.size() / 2));
    WriteFileBytes(m_root / "Partial/pages/0001.jpg.tmp.validator", side);
    const FetchReport report = Fetch(url);
    EXPECT_TRUE(report.Complete());
    EXPECT_EQ(ReadFileText(m_root / "Partial/pages/0001.jpg"), b);
    EXPECT_FALSE(fs::exists(m_root / "Partial/pages/0001.jpg.tmp"));
  }
}

// Labels repeat across libraries: a second book of the same name gets a folder of its own,
// and each keeps its own on a rerun; so does a flipbook's folder an older run left.
TEST_F(IiifFetchTest, BooksOfTheSameNameNeverShareAFolder) {
  const std::string a = Image("plain/a.jpg", 10), b = Image("plain/b.jpg", 20);
  const auto book = [&](const std::string& path, const std::string& image, const std::string& id) {
    return Serve(
        path,
        Manifest3(R"({"none":["Book of Hours"]})",
                  {Canvas3(1, R"("1")",
                           R"({"type":"Image","id":")" + m_base + "plain/" + image + R"("})")},
                  R"(,"id":")" + id + R"(")"));
  };
  const std::string first = book("lib1/manifest.json", "a.jpg", "https://one.invalid/m");
  const std::string second = book("lib2/manifest.json", "b.jpg", "https://two.invalid/m");
  ASSERT_TRUE(Fetch(first).Complete());
  const FetchReport other = Fetch(second);
  EXPECT_TRUE(other.Complete());
  EXPECT_EQ(fs::path(other.bookFolder).filename().string(), "Book of Hours (2)");
  ASSERT_FALSE(other.notes.empty());
  EXPECT_EQ(other.notes.back().name, "Book of Hours (2)");
  EXPECT_EQ(ReadFileText(m_root / "Book of Hours/pages/0001.jpg"), a);
  EXPECT_EQ(ReadFileText(m_root / "Book of Hours (2)/pages/0001.jpg"), b);
  // Reruns continue each in its own folder.
  EXPECT_EQ(fs::path(Fetch(second).bookFolder).filename().string(), "Book of Hours (2)");
  EXPECT_EQ(fs::path(Fetch(first).bookFolder).filename().string(), "Book of Hours");
  EXPECT_EQ(Folders().size(), 2u);

  // A flipbook's folder of that name, from a version that left no mark.
  fs::remove_all(m_root.Path());
  fs::create_directories(m_root / "Book of Hours/xml");
  WriteFileBytes(m_root / "Book of Hours/xml/Pages.xml", "<pages><page>pages/1.jpg</page></pages>");
  EXPECT_EQ(fs::path(Fetch(first).bookFolder).filename().string(), "Book of Hours (2)");
  EXPECT_FALSE(fs::exists(m_root / "Book of Hours/manifest.json"));
}

// A server that asks for a day's pause is not asked again this run: its pages fail at once
// with the pause it named, and no request is repeated.
TEST_F(IiifFetchTest, ALongRetryAfterStopsAskingTheHost) {
  m_settings.connections = 1;
  std::vector<std::string> canvases;
  for (int i = 1; i <= 3; ++i) {
    canvases.push_back(
        Canvas3(i, "\"" + std::to_string(i) + "\"",
                R"({"type":"Image","id":")" + m_base + "stop/" + std::to_string(i) + R"(.jpg"})"));
  }
  const std::string url =
      Serve("stopping/manifest.json", Manifest3(R"({"none":["Stop"]})", canvases));
  const auto began = std::chrono::steady_clock::now();
  const FetchReport report = Fetch(url);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  ASSERT_EQ(report.failures.size(), 3u);
  for (const FetchFailure& failure : report.failures) {
    EXPECT_EQ(failure.error, FetchError::kHostAskedToWait);
    EXPECT_NE(failure.reason.find("24"), Text::npos) << failure.reason;
  }
  int asked = 0;
  for (const AccessLogLine& line : Requests(2)) asked += line.uri.find("/stop/") == 0;
  EXPECT_EQ(asked, 1);
}

// After a redirect, the manifest's relative addresses are read against where it came from.
TEST_F(IiifFetchTest, RelativeImagesOfARedirectedManifestAreReadAgainstItsNewPlace) {
  const std::string a = Image("real/dir/p1.jpg", 10);
  Serve("real/dir/manifest.json",
        Manifest3(R"({"none":["Moved"]})",
                  {Canvas3(1, R"("1")", R"({"type":"Image","id":"p1.jpg"})")}));
  const FetchReport report = Fetch(m_base + "moved/manifest.json");
  EXPECT_TRUE(report.Complete()) << (report.failures.empty() ? "" : report.failures[0].url);
  EXPECT_EQ(ReadFileText(m_root / "Moved/pages/0001.jpg"), a);
}

// A manifest larger than any is read is not fetched to the end, and nothing is created.
TEST_F(IiifFetchTest, AManifestPastTheCapIsRefusedAtTheCap) {
  fs::create_directories(m_served / "huge");
  fs::resize_file(
      [&] {
        WriteFileBytes(m_served / "huge/manifest.json", "{");
        return m_served / "huge/manifest.json";
      }(),
      kIiifMaxManifestBytes + 1);
  QuietObserver observer;
  const FetchReport report = Fetch(m_base + "huge/manifest.json", &observer);
  EXPECT_TRUE(report.addressUnusable);
  EXPECT_EQ(report.addressProblem, Text(texts::kManifestTooLarge));
  EXPECT_TRUE(Folders().empty());
}

// The reader files of a book whose manifest was damaged since: the manifest is named.
TEST_F(IiifFetchTest, ADamagedManifestIsNamedWhenTheReaderFilesAreWritten) {
  TempDir folder;
  WriteFileBytes(folder / "manifest.json", "{\"items\": [");
  Text problem;
  EXPECT_FALSE(ReaderBookIn(folder.Path().string(), &problem));
  EXPECT_NE(problem.find("manifest.json"), Text::npos) << problem;
  EXPECT_EQ(problem.find("Pages.xml"), Text::npos) << problem;
}

// A page people have open in their browser: a viewer that names its manifest in a link.
TEST_F(IiifFetchTest, AViewerPageLeadsToItsManifest) {
  const std::string a = Image("plain/a.jpg", 10);
  Serve(
      "m/seen/manifest.json",
      Manifest3(R"({"none":["Seen"]})",
                {Canvas3(1, R"("1")", R"({"type":"Image","id":")" + m_base + R"(plain/a.jpg"})")}));
  const std::string page = Serve("view/b1",
                                 "<!DOCTYPE html><html><head><title>Viewer</title></head><body>"
                                 "<a href=\"/uv.html?manifest=" +
                                     m_base +
                                     "m/seen/manifest.json\">IIIF</a>"
                                     "</body></html>");
  const FetchReport report = Fetch(page);
  EXPECT_TRUE(report.Complete()) << report.addressProblem;
  EXPECT_EQ(ReadFileText(m_root / "Seen/pages/0001.jpg"), a);

  // Two books on one page: the user picks, nothing is made.
  Serve(
      "m/other/manifest.json",
      Manifest3(R"({"none":["Other"]})",
                {Canvas3(1, R"("1")", R"({"type":"Image","id":")" + m_base + R"(plain/a.jpg"})")}));
  fs::remove_all(m_root.Path());
  fs::create_directories(m_root.Path());
  const std::string shelf =
      Serve("view/shelf",
            "<html><body><div data-manifest=\"/m/seen/manifest.json\"></div>"
            "<div data-manifest=\"/m/other/manifest.json\"></div>"
            "<a href=\"/missing?manifest=/m/none.json\">gone</a></body></html>");
  const FetchReport several = Fetch(shelf);
  EXPECT_TRUE(several.addressUnusable);
  ASSERT_EQ(several.choices.size(), 2u);
  EXPECT_EQ(several.choices[0].label, "Seen");
  EXPECT_EQ(several.choices[1].url, m_base + "m/other/manifest.json");
  EXPECT_NE(several.addressProblem.find("\n# Other\n" + m_base + "m/other/manifest.json"),
            std::string::npos)
      << several.addressProblem;
  EXPECT_TRUE(Folders().empty());

  // A page that shows no book: said, with the shapes understood; nothing made.
  QuietObserver observer;
  const FetchReport none = Fetch(Serve("about", "<html><title>About us</title></html>"), &observer);
  EXPECT_TRUE(none.addressUnusable);
  EXPECT_EQ(none.addressProblem.rfind(texts::PageShowsNoBook("About us"), 0), 0u)
      << none.addressProblem;
  EXPECT_TRUE(Folders().empty());
}

// A collection with a nested one: each book in a folder of its own inside the collection's,
// one after the other; a rerun asks for what it has only if it changed.
TEST_F(IiifFetchTest, ACollectionsBooksComeEachInItsFolder) {
  const std::string a = Image("plain/a.jpg", 10), b = Image("plain/b.jpg", 20);
  const auto volume = [&](const std::string& name, const std::string& image) {
    return Serve(
        "vol/" + name + "/manifest.json",
        Manifest3("{\"none\":[\"" + name + "\"]}",
                  {Canvas3(1, R"("1")",
                           R"({"type":"Image","id":")" + m_base + "plain/" + image + R"("})")},
                  R"(,"id":")" + m_base + "vol/" + name + R"(/manifest.json")"));
  };
  const std::string v1 = volume("Vol 1", "a.jpg"), v2 = volume("Vol 2", "b.jpg"),
                    v3 = volume("Vol 3", "a.jpg");
  const std::string p3 = R"({"@context":"http://iiif.io/api/presentation/3/context.json",)";
  const std::string nested =
      Serve("col/part-b", p3 + R"("type":"Collection","label":{"en":["Part B"]},"items":[)" +
                              R"({"id":")" + v2 + R"(","type":"Manifest"},{"id":")" + v3 +
                              R"(","type":"Manifest"}]})");
  const std::string top =
      Serve("col/top", p3 + R"("type":"Collection","label":{"en":["Series"]},"items":[)" +
                           R"({"id":")" + v1 + R"(","type":"Manifest","label":{"en":["One"]}},)" +
                           R"({"id":")" + nested + R"(","type":"Collection"},)" + R"({"id":")" +
                           m_base + R"(col/missing","type":"Manifest"}]})");
  const FetchReport report = Fetch(top);
  ASSERT_EQ(report.volumes.size(), 4u);
  EXPECT_TRUE(report.volumes[0].Complete());
  EXPECT_TRUE(report.volumes[1].Complete());
  EXPECT_TRUE(report.volumes[2].Complete());
  EXPECT_TRUE(report.volumes[3].addressUnusable);  // a failed volume stops no other
  EXPECT_FALSE(report.Complete());
  EXPECT_EQ(ReadFileText(m_root / "Series/Vol 1/pages/0001.jpg"), a);
  EXPECT_EQ(ReadFileText(m_root / "Series/Part B/Vol 2/pages/0001.jpg"), b);
  EXPECT_EQ(ReadFileText(m_root / "Series/Part B/Vol 3/pages/0001.jpg"), a);
  EXPECT_TRUE(fs::exists(m_root / "Series/Part B/Vol 3/index.html"));

  const FetchReport rerun = Fetch(top);
  ASSERT_EQ(rerun.volumes.size(), 4u);
  int notModified = 0;
  for (const AccessLogLine& line : Requests(20)) {
    notModified += line.uri.rfind("/plain/", 0) == 0 && line.status == 304;
  }
  EXPECT_EQ(notModified, 3);
}

// An HTML5 flipbook export: its configuration names pages by hash; a page the large path lacks
// comes from the normal one; the reader files follow the export's order.
TEST_F(IiifFetchTest, AnHtml5ExportArrivesFromItsConfiguration) {
  const std::string p1 = Image("exp/b1/files/large/9f2c.jpg", 10);
  const std::string p2 = Image("exp/b1/files/mobile/07ab.jpg", 20);
  Serve("exp/b1/javascript/config.js", R"JS(
      var bookConfig = {totalPageCount: 2, largePath: "files/large/", normalPath: "files/mobile/",
                        meta: {title: "Exported"}};
      var exp_pages = [{"n": ["9f2c.jpg"]}, {"n": ["07ab.jpg"]}];)JS");
  const std::string start = Serve("exp/b1/index.html",
                                  "<html><head><title>Start</title>"
                                  "<script src=\"javascript/config.js\"></script></head></html>");
  const FetchReport report = Fetch(start);
  EXPECT_TRUE(report.Complete()) << report.addressProblem
                                 << (report.failures.empty() ? "" : report.failures[0].reason);
  EXPECT_EQ(ReadFileText(m_root / "Exported/pages/0001.jpg"), p1);
  EXPECT_EQ(ReadFileText(m_root / "Exported/pages/0002.jpg"), p2);
  const std::optional<ReaderBook> book = ReaderBookIn((m_root / "Exported").string());
  ASSERT_TRUE(book);
  EXPECT_EQ(book->pages, (std::vector<Text>{"pages/0001.jpg", "pages/0002.jpg"}));

  // WebP pages, as exports often serve them: kept as they are, and the PDF holds them as JPEG.
  fs::create_directories(m_served / "exp/b3/files/large");
  for (const char* name : {"a1.webp", "b2.webp"}) {
    ASSERT_EQ(RunProgram({"vips", "black", (m_served / "exp/b3/files/large" / name).string(), "24",
                          "32", "--bands", "3"}),
              0);
  }
  Serve("exp/b3/javascript/config.js", R"JS(
      var bookConfig = {totalPageCount: 2, largePath: "files/large/", meta: {title: "Webp"}};
      var exp_pages = [{"n": ["a1.webp"]}, {"n": ["b2.webp"]}];)JS");
  m_settings.reader = {true, true, true};
  const FetchReport webp = Fetch(
      Serve("exp/b3/index.html", "<html><script src=\"javascript/config.js\"></script></html>"));
  EXPECT_TRUE(webp.Complete()) << webp.addressProblem;
  EXPECT_EQ(ReadFileText(m_root / "Webp/pages/0002.webp"),
            ReadFileText(m_served / "exp/b3/files/large/b2.webp"));
  ASSERT_TRUE(webp.reader);
  EXPECT_EQ(webp.reader->convertedForPdf, 2);
  EXPECT_TRUE(webp.reader->leftOutOfPdf.empty());
  EXPECT_TRUE(fs::exists(m_root / "Webp/book.cbz"));

  // Books this program cannot fetch are said, and nothing is made.
  const std::pair<const char*, Text> refused[] = {
      {R"(var bookConfig = {totalPageCount: 1}; var x_pages = "U2FsdGVkX1+abc";)",
       Text(texts::kExportEncrypted)},
      {R"(var bookConfig = {totalPageCount: 1, securityType: "3"};)", Text(texts::kExportPassword)},
  };
  for (const auto& [config, says] : refused) {
    SCOPED_TRACE(config);
    fs::remove_all(m_root.Path());
    fs::create_directories(m_root.Path());
    Serve("exp/b2/mobile/javascript/config.js", config);
    const FetchReport refusal = Fetch(Serve("exp/b2/index.html", "<html><title>B2</title></html>"));
    EXPECT_TRUE(refusal.addressUnusable);
    EXPECT_EQ(refusal.addressProblem, says);
    EXPECT_TRUE(Folders().empty());
  }
}

// A library that caps whole images but serves tiles (here static level-0 tile sets, 3.0 and
// 2.x, as vips makes them): each page comes at the image's full size, its tiles' coefficients
// copied, so it decodes to exactly the mosaic of its tiles; the tiles' folders are gone, and a
// rerun asks only whether the services changed.
TEST_F(IiifFetchTest, ServersThatCapWholeImagesGiveTheirTilesJoinedWithoutLoss) {
  const std::string a = TileSet("a", 700, 530, true, 75, 500);   // 4:2:0
  const std::string b = TileSet("b", 300, 600, false, 92, 256);  // 4:4:4
  const std::string url =
      Serve("tiled/manifest.json",
            Manifest3(R"({"none":["Tiled"]})",
                      {ServedCanvas(1, a, true, 700, 530), ServedCanvas(2, b, false, 300, 600)}));
  m_settings.reader = {true, true, false};
  const FetchReport report = Fetch(url);
  ASSERT_TRUE(report.Complete()) << (report.failures.empty() ? "" : report.failures[0].reason);
  EXPECT_TRUE(report.notes.empty()) << report.notes[0].name << " " << report.notes[0].reason;
  EXPECT_EQ(report.filesFetched, 3);  // the manifest and two pages
  const fs::path folder = m_root / "Tiled";
  struct Page {
    const char* file;
    const char* set;
    int width, height;
    bool fancy;  // colour at full resolution: the smoothing of subsampled colour left aside
  } pages[] = {{"pages/0001.jpg", "a", 700, 530, false}, {"pages/0002.jpg", "b", 300, 600, true}};
  for (const Page& page : pages) {
    SCOPED_TRACE(page.file);
    const std::optional<Pixels> joined = DecodeJpeg(ReadBytes(folder / page.file), page.fancy);
    ASSERT_TRUE(joined);
    const std::optional<Pixels> mosaic = Mosaic(
        page.width, page.height, FullSizeTiles(page.set, page.width, page.height), page.fancy);
    ASSERT_TRUE(mosaic);
    EXPECT_TRUE(*joined == *mosaic);
  }
  EXPECT_FALSE(fs::exists(folder / ".bookfetch-tiles"));
  EXPECT_TRUE(report.reader && report.reader->leftOutOfPdf.empty());

  const std::size_t first = Requests(1 + 2 + 9 + 6).size();
  EXPECT_EQ(first, 18u);  // the manifest, two descriptions, 3 x 3 and 2 x 3 tiles
  const FetchReport rerun = Fetch(url);
  EXPECT_TRUE(rerun.Complete());
  EXPECT_EQ(rerun.filesFetched, 3);
  const std::vector<AccessLogLine> requests = Requests(first + 3);
  std::multiset<std::string> again;
  for (std::size_t i = first; i < requests.size(); ++i)
    again.insert(requests[i].uri + " " + std::to_string(requests[i].status));
  EXPECT_EQ(again, (std::multiset<std::string>{"/tiled/manifest.json 200", "/iiif/a/info.json 304",
                                               "/iiif/b/info.json 304"}));
}

// One tile compressed with other tables: the page is decoded and compressed again, and says so.
TEST_F(IiifFetchTest, TilesOfTwoQuantizationTablesMakeAPageCompressedAgain) {
  const std::string a = TileSet("q", 600, 300, true, 75, 400);
  const fs::path tile = FullSizeTiles("q", 600, 300)[1].file;
  WriteBytes(tile, EncodeJpeg(*DecodeJpeg(ReadBytes(tile)), {90}));
  const std::string url = Serve(
      "q/manifest.json", Manifest3(R"({"none":["Mixed"]})", {ServedCanvas(1, a, true, 600, 300)}));
  const FetchReport report = Fetch(url);
  ASSERT_TRUE(report.Complete()) << (report.failures.empty() ? "" : report.failures[0].reason);
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0].name, "pages/0001.jpg");
  EXPECT_EQ(report.notes[0].reason, texts::kReencoded);
  const std::optional<Pixels> page = DecodeJpeg(ReadBytes(m_root / "Mixed/pages/0001.jpg"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->width, 600);
  EXPECT_EQ(page->height, 300);
}

// A run that stopped before every tile was in leaves the tiles it has; the next run asks only
// for those missing, joins the page and clears them away.
TEST_F(IiifFetchTest, AJoinNotMadeGoesOnFromTheTilesItHas) {
  const std::string a = TileSet("r", 600, 300, true, 75, 400);
  const fs::path tile = FullSizeTiles("r", 600, 300)[4].file;
  fs::rename(tile, m_served / "away.jpg");
  const std::string url = Serve("r/manifest.json", Manifest3(R"({"none":["Resumed"]})",
                                                             {ServedCanvas(1, a, true, 600, 300)}));
  const FetchReport report = Fetch(url);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].name, "pages/0001.jpg");
  const fs::path tiles = m_root / "Resumed/.bookfetch-tiles/0001";
  int held = 0;
  for (const auto& entry : fs::directory_iterator(tiles))
    held += entry.path().extension() == ".jpg";
  EXPECT_EQ(held, 5);
  EXPECT_FALSE(fs::exists(m_root / "Resumed/pages/0001.jpg"));

  fs::rename(m_served / "away.jpg", tile);
  const std::size_t first = Requests(1 + 1 + 6).size();
  EXPECT_TRUE(Fetch(url).Complete());
  std::vector<std::string> asked;
  for (const AccessLogLine& line : Requests(first + 3)) asked.push_back(line.uri);
  asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(first));
  EXPECT_EQ(asked, (std::vector<std::string>{"/r/manifest.json", "/iiif/r/info.json",
                                             "/iiif/r/256,256,256,44/256,44/0/default.jpg"}));
  EXPECT_FALSE(fs::exists(tiles));
  EXPECT_EQ(DecodeJpeg(ReadBytes(m_root / "Resumed/pages/0001.jpg"))->width, 600);
}

// Where there are no tiles the largest size allowed comes, and the report says how much smaller
// it is; a size chosen takes the smallest the server gives at or above it.
TEST_F(IiifFetchTest, ACappedServerWithoutTilesGivesItsLargestSizeAndSizesCanBeChosen) {
  const auto service = [&](const std::string& name, const std::string& extra) {
    Serve("iiif/" + name + "/info.json",
          R"({"@context":"http://iiif.io/api/image/3/context.json","type":"ImageService3",)"
          R"("id":")" +
              m_base + "iiif/" + name + R"(","width":4096,"height":5793)" + extra + "}");
    return m_base + "iiif/" + name;
  };
  const std::string capped = service("capped", R"(,"profile":"level1","maxWidth":1024)");
  const std::string listed = service(
      "listed",
      R"(,"profile":"level0","sizes":[{"width":512,"height":724},{"width":1024,"height":1448}])");
  const std::string small = Image("iiif/capped/full/724,1024/0/default.jpg", 10);
  const std::string large = Image("iiif/listed/full/1024,1448/0/default.jpg", 20);
  const std::string url =
      Serve("sized/manifest.json",
            Manifest3(R"({"none":["Sized"]})", {ServedCanvas(1, capped, true, 4096, 5793),
                                                ServedCanvas(2, listed, true, 4096, 5793)}));
  const FetchReport report = Fetch(url);
  EXPECT_TRUE(report.Complete());
  EXPECT_EQ(ReadFileText(m_root / "Sized/pages/0001.jpg"), small);
  EXPECT_EQ(ReadFileText(m_root / "Sized/pages/0002.jpg"), large);
  std::vector<std::string> notes;
  for (const FetchFailure& note : report.notes) notes.push_back(note.name + " " + note.reason);
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "pages/0001.jpg " + texts::ServerCappedText(724, 1024, 4096, 5793),
                       "pages/0002.jpg " + texts::ServerCappedText(1024, 1448, 4096, 5793)}));

  // At most 800 pixels: exactly that where any size is made, the next listed size up where
  // only listed sizes are; the pages held at the other size are replaced.
  const std::string exact = Image("iiif/capped/full/566,800/0/default.jpg", 30);
  m_settings.longestSide = 800;
  const FetchReport sized = Fetch(url);
  EXPECT_TRUE(sized.Complete());
  EXPECT_TRUE(sized.notes.empty()) << sized.notes[0].name << " " << sized.notes[0].reason;
  EXPECT_EQ(ReadFileText(m_root / "Sized/pages/0001.jpg"), exact);
  EXPECT_EQ(ReadFileText(m_root / "Sized/pages/0002.jpg"), large);
}

// --pages: only the pages named are asked for; a later run with other pages adds them, the
// pages there stay, and the reader files hold what the folder has. A range that names no page
// makes nothing.
TEST_F(IiifFetchTest, PagesOfARangeAreFetchedAndLaterRangesAddToTheBook) {
  std::vector<std::string> canvases, images;
  for (int i = 1; i <= 5; ++i) {
    images.push_back(
        Image("plain/" + std::to_string(i) + ".jpg", static_cast<std::uint8_t>(i * 40)));
    canvases.push_back(
        Canvas3(i, i == 3 ? R"("iii")" : "\"p" + std::to_string(i) + "\"",
                R"({"type":"Image","id":")" + m_base + "plain/" + std::to_string(i) + R"(.jpg"})"));
  }
  const std::string url =
      Serve("ranged/manifest.json", Manifest3(R"({"none":["Ranged"]})", canvases));
  m_settings.reader = {true, true, false};
  const auto present = [&] {
    std::string pages;
    for (int i = 1; i <= 5; ++i)
      pages += fs::exists(m_root / ("Ranged/pages/000" + std::to_string(i) + ".jpg")) ? '#' : '.';
    return pages;
  };

  m_settings.pages = ParsePageRange("2-iii,5");
  const FetchReport first = Fetch(url);
  EXPECT_TRUE(first.Complete());
  EXPECT_EQ(first.filesFetched, 4);
  EXPECT_EQ(present(), ".##.#");
  ASSERT_TRUE(first.reader);
  EXPECT_TRUE(first.reader->leftOutOfPdf.empty());

  m_settings.pages = ParsePageRange("1");
  const std::size_t before = Requests(4).size();
  EXPECT_TRUE(Fetch(url).Complete());
  EXPECT_EQ(present(), "###.#");
  std::vector<std::string> asked;
  for (const AccessLogLine& line : Requests(before + 2)) asked.push_back(line.uri);
  EXPECT_EQ(
      std::vector<std::string>(asked.begin() + static_cast<std::ptrdiff_t>(before), asked.end()),
      (std::vector<std::string>{"/ranged/manifest.json", "/plain/1.jpg"}));
  const std::optional<ReaderBook> book = ReaderBookIn((m_root / "Ranged").string());
  ASSERT_TRUE(book);
  EXPECT_EQ(book->pages.size(), 5u);  // the book; its reader files hold the four there

  fs::remove_all(m_root.Path());
  fs::create_directories(m_root.Path());
  m_settings.pages = ParsePageRange("6-");
  QuietObserver observer;
  const FetchReport none = Fetch(url, &observer);
  EXPECT_EQ(none.rangeProblem, texts::PageRangeProblemText(PageRangeProblem::kNoPage, "", 5));
  EXPECT_TRUE(Folders().empty());
}

}  // namespace

}  // namespace bf
