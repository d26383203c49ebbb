// IIIF books end to end against nginx serving manifests and page images at static Image API
// paths: the image each page is asked for, the book folder named from the label, the
// manifest kept, what the reader files are told, and the answers that name no book.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fetch/FetchBook.h"
#include "fetch/FetchObserver.h"
#include "fetch/ReaderFiles.h"
#include "fetch/Texts.h"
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
        "location = /busy/p.jpg { add_header Retry-After 1 always; return 429; }\n";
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
  EXPECT_EQ(report.notes[1].reason, texts::kSmallerThanCanvas);

  // The reader is told what the manifest says, from the copy kept in the folder.
  const std::optional<ReaderBook> book = ReaderBookIn(folder.string());
  ASSERT_TRUE(book);
  EXPECT_EQ(book->title, "一本书");
  EXPECT_EQ(book->pageLabels, (std::vector<Text>{"i", "二", "f. 1r", "f. 1v"}));
  EXPECT_TRUE(book->rightToLeft);
  EXPECT_EQ(book->paged, std::optional<bool>(true));
  EXPECT_TRUE(fs::exists(folder / "index.html"));

  // A rerun asks for each page only if it changed.
  const FetchReport rerun = Fetch(url);
  EXPECT_TRUE(rerun.Complete());
  const std::vector<AccessLogLine> requests = Requests(10);
  std::multiset<std::string> first;
  std::multiset<std::string> again;
  for (const AccessLogLine& line : requests)
    (first.size() < 5 ? first : again).insert(line.uri + " " + std::to_string(line.status));
  const std::multiset<std::string> asked = {
      "/books/one/manifest.json 200", "/iiif/a/full/max/0/default.jpg 200",
      "/iiif/b/full/60,80/0/default.jpg 200", "/iiif/c/full/22,30/0/default.jpg 200",
      "/plain/d.jpg 200"};
  EXPECT_EQ(first, asked);
  const std::multiset<std::string> current = {
      "/books/one/manifest.json 200", "/iiif/a/full/max/0/default.jpg 304",
      "/iiif/b/full/60,80/0/default.jpg 304", "/iiif/c/full/22,30/0/default.jpg 304",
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
       texts::kNotIiifManifest},
      {"an image service's info.json", "i/info.json",
       R"({"@context":"http://iiif.io/api/image/3/context.json","type":"ImageService3"})",
       texts::kNotIiifManifest},
      {"broken JSON", "b/manifest.json", R"({"type":"Manifest",)", texts::kManifestNotJson},
      {"HTML", "h/manifest", "<html><body>Not found</body></html>", texts::kManifestNotJson},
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
      {"../../x", ".._.._x"},           {"CON", "CON_"},  {longTitle, longTitle.substr(0, 80 * 3)},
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

}  // namespace

}  // namespace bf
