// The partial file under hostile conditions: another download holding it, a server whose file
// changed. Other names for it, folders that lead elsewhere and a full disk are in
// PartialFilePosixTest.cpp.

#include <filesystem>
#include <thread>

#include "http/AppendFile.h"
#include "http/FileFetch.h"
#include "http/HttpRequest.h"
#include "tests/http/HttpTestSupport.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/WaitFor.h"

namespace bf {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const Url kUrl = *ParseUrl("http://h/p.jpg");
const RequestSettings kSettings;  // a run's defaults

std::int64_t SizeOf(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

FileRequest ToFile(const fs::path& path) {
  FileRequest options;
  options.localPath = path.string();
  return options;
}

}  // namespace

// Two runs on one book: the one that finds the partial file in use neither appends to it nor
// sends a request, and the holder's file ends whole.
TEST(PartialFile, APartialFileInUseIsNeverWrittenByAnotherExchange) {
  TempDir dir;
  const fs::path target = dir / "p.jpg";
  const std::string file = Pattern(20000);
  const std::string whole = Response("200 OK", file);
  const std::size_t cut = whole.size() - file.size() + 8000;
  ScriptedServer server({ScriptedServer::Send(whole.substr(0, cut)), ScriptedServer::Pause(500ms),
                         ScriptedServer::Send(whole.substr(cut)), ScriptedServer::Close()});
  FileRequest options = ToFile(target);
  options.flushThreshold = 1;
  ExchangeResult first;
  std::thread holder([&] {
    SocketConnection connection;
    first = Exchange(connection, *ParseUrl(server.BaseUrl() + "p.jpg"), kSettings, options);
  });
  ASSERT_TRUE(WaitFor([&] { return SizeOf(target.string() + ".tmp") == 8000; }));
  // The other run would resume from byte 8000 and append the rest a second time.
  MemoryConnection other({Response("206 Partial Content", file.substr(8000),
                                   "Content-Range: bytes 8000-19999/20000\r\n")});
  const ExchangeResult second = Exchange(other, kUrl, kSettings, options);
  holder.join();
  EXPECT_EQ(second.error, FetchError::kPartialLocked);
  EXPECT_TRUE(other.m_sent.empty());
  EXPECT_EQ(first.error, FetchError::kNone);
  EXPECT_EQ(ReadFileText(target), file);
  EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
}

// A resume carries the validator the partial file was started with; without one the request
// stays exactly as it always was.
TEST(PartialFile, ResumeAsksIfRangeWithTheRecordedValidator) {
  struct Case {
    const char* name;
    const char* validator;  // nullptr: none recorded
    std::string answer;
    std::string expected;
  };
  const std::string file = Pattern(3000);
  const std::string edition2 = Pattern(2500, 7);
  const std::string part =
      Response("206 Partial Content", file.substr(1000), "Content-Range: bytes 1000-2999/3000\r\n");
  const Case cases[] = {
      {"same edition", "\"e1\"", part, file},
      {"changed edition", "\"e1\"", Response("200 OK", edition2, "ETag: \"e2\"\r\n"), edition2},
      {"nothing recorded", nullptr, part, file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir / "p.jpg";
    WriteFileBytes(target.string() + ".tmp", file.substr(0, 1000));
    if (c.validator != nullptr) {
      WriteFileBytes(target.string() + ".tmp.validator", std::string(c.validator) + "\n");
    }
    MemoryConnection connection({c.answer});
    EXPECT_EQ(Exchange(connection, kUrl, kSettings, ToFile(target)).error, FetchError::kNone);
    EXPECT_EQ(connection.m_sent,
              ResumeRequest(kUrl, 1000, "", {}, c.validator != nullptr ? c.validator : ""));
    EXPECT_EQ(ReadFileText(target), c.expected);
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"p.jpg"});
  }
}

// A partial file records the validator its response gave: a strong ETag, else Last-Modified.
TEST(PartialFile, AStartedPartialFileRecordsItsValidator) {
  struct Case {
    std::string headers;
    const char* recorded;  // nullptr: no record
  };
  const Case cases[] = {
      {"ETag: \"abc\"\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n", "\"abc\"\n"},
      {"ETag: W/\"abc\"\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n",
       "Sun, 06 Nov 1994 08:49:37 GMT\n"},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    TempDir dir;
    const fs::path target = dir / "p.jpg";
    const std::string whole = Response("200 OK", Pattern(100), c.headers);
    MemoryConnection connection({whole.substr(0, whole.size() - 60)});
    ExchangeHop hop;
    hop.keepCutPartial = true;
    EXPECT_EQ(Exchange(connection, kUrl, kSettings, ToFile(target), hop).error,
              FetchError::kBodyCutShort);
    EXPECT_EQ(SizeOf(target.string() + ".tmp"), 40);
    if (c.recorded != nullptr) {
      EXPECT_EQ(ReadFileText(target.string() + ".tmp.validator"), c.recorded);
    } else {
      EXPECT_FALSE(fs::exists(target.string() + ".tmp.validator"));
    }
  }
}

// A rerun after the server's file changed ends with the new file whole, never a splice of
// the old start and the new end.
TEST(PartialFile, ARerunAfterTheFileChangedEndsWithTheNewFile) {
  TempDir dir;
  const fs::path target = dir / "p.jpg";
  const std::string edition1 = Pattern(4000, 1);
  const std::string edition2 = Pattern(4000, 2);
  {
    const std::string cut = Response("200 OK", edition1, "ETag: \"e1\"\r\n");
    ScriptedServer first(
        {ScriptedServer::Send(cut.substr(0, cut.size() - 2000)), ScriptedServer::Close()});
    RequestSettings settings;
    settings.retry.maxRetries = 0;
    settings.limits.lowSpeedBytes = 0;
    FileRequest options;
    options.localPath = target.string();
    // A stop halfway keeps the partial file for the rerun.
    CancelToken cancel;
    options.cancel = &cancel;
    options.onReceivedSize = [&](std::int64_t size) {
      if (size >= 2000) cancel.Cancel();
    };
    FreshConnectionSource source;
    options.url = first.BaseUrl() + "p.jpg";
    EXPECT_EQ(FetchFile(source, options, settings).error, FetchError::kCancelled);
  }
  ASSERT_EQ(ReadFileText(target.string() + ".tmp.validator").rfind("\"e1\"\n", 0), 0u);
  // The changed server splices when asked without If-Range.
  ScriptedServer second([&](const std::string& request) {
    if (request.find("If-Range: \"e1\"\r\n") != std::string::npos) {
      return ScriptedServer::Script{
          ScriptedServer::Send(Response("200 OK", edition2, "ETag: \"e2\"\r\n"))};
    }
    const auto at = request.find("Range: bytes=");
    const std::string from = at == std::string::npos ? "0" : request.substr(at + 13, 4);
    const std::size_t start = std::stoul(from);
    return ScriptedServer::Script{
        ScriptedServer::Send(Response("206 Partial Content", edition2.substr(start),
                                      "Content-Range: bytes " + from + "-3999/4000\r\n"))};
  });
  FileRequest options;
  options.localPath = target.string();
  FreshConnectionSource source;
  options.url = second.BaseUrl() + "p.jpg";
  EXPECT_EQ(FetchFile(source, options, kSettings).error, FetchError::kNone);
  EXPECT_EQ(ReadFileText(target), edition2);
  EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"p.jpg"});
}

// A name that is a place in the book (a IIIF page) may come to show another image: a partial
// file kept from another address (or from an older run that kept none) is no start of this
// one, and never continued with a range.
TEST(PartialFile, ABoundFileContinuesOnlyWhatCameFromItsOwnAddress) {
  const std::string first = Pattern(4000, 1);
  const std::string other = Pattern(4000, 2);
  struct Case {
    const char* what;
    bool sameAddress;
    bool keepSideFile;
    const char* rangeAsked;  // empty: the request asks for the whole file
    const std::string& result;
  };
  const Case cases[] = {
      {"the same address continues", true, true, "Range: bytes=2000-", first},
      {"another address starts over", false, true, "", other},
      {"no address kept starts over", true, false, "", first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path target = dir / "0001.jpg";
    ScriptedServer server([&](const std::string& request) {
      const bool whole = request.find("Range:") == std::string::npos;
      const std::string& body = request.find("/b.jpg") != std::string::npos ? other : first;
      if (whole) return ScriptedServer::Script{ScriptedServer::Send(Response("200 OK", body))};
      return ScriptedServer::Script{ScriptedServer::Send(Response(
          "206 Partial Content", body.substr(2000), "Content-Range: bytes 2000-3999/4000\r\n"))};
    });
    WriteFileBytes(fs::path(target.string() + ".tmp"), first.substr(0, 2000));
    if (c.keepSideFile) {
      WriteFileBytes(fs::path(target.string() + ".tmp.validator"),
                     "\n" + server.BaseUrl() + "a.jpg\n");
    }
    FileRequest options;
    options.localPath = target.string();
    options.sourceBound = true;
    FreshConnectionSource source;
    const Text url = server.BaseUrl() + (c.sameAddress ? "a.jpg" : "b.jpg");
    options.url = url;
    ASSERT_EQ(FetchFile(source, options, kSettings).error, FetchError::kNone);
    EXPECT_EQ(ReadFileText(target), c.result);
    ASSERT_GE(server.Connections(), 1);
    if (*c.rangeAsked) {
      EXPECT_NE(server.Received(0).find(c.rangeAsked), std::string::npos) << server.Received(0);
    } else {
      EXPECT_EQ(server.Received(0).find("Range:"), std::string::npos) << server.Received(0);
    }
  }
}

}  // namespace bf
