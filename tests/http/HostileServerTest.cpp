// Servers that send too much, too slowly, or compressed without being asked: every fetch ends
// in bounded time with the reason named, and no file is stored as it should not be.

#include <zlib.h>

#include <filesystem>

#include "http/FileFetch.h"
#include "tests/http/HttpTestSupport.h"
#include "tests/support/ScriptedServer.h"

namespace bf {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Script = ScriptedServer::Script;

// `text` compressed with zlib's window bits: 31 gzip, 15 zlib, -15 raw deflate.
std::string Compress(const std::string& text, int windowBits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

FileResult FetchFrom(const ScriptedServer& server, const fs::path& target,
                     RequestSettings settings = {}, FileRequest options = {}) {
  options.localPath = target.string();
  settings.retry.pause = [](std::chrono::milliseconds) {};
  FreshConnectionSource source;
  options.url = server.BaseUrl() + "p.jpg";
  return FetchFile(source, options, settings);
}

}  // namespace

TEST(HostileServer, AFileLargerThanTheLimitIsAbandonedAndRemoved) {
  std::string endless = "HTTP/1.1 200 OK\r\n\r\n";
  Script endlessScript{ScriptedServer::Send(endless)};
  for (int i = 0; i < 40; ++i) endlessScript.push_back(ScriptedServer::Send(Pattern(1000)));
  std::string endlessChunks = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  Script chunkScript{ScriptedServer::Send(endlessChunks)};
  for (int i = 0; i < 40; ++i)
    chunkScript.push_back(ScriptedServer::Send("3e8\r\n" + Pattern(1000) + "\r\n"));
  struct Case {
    const char* name;
    Script script;
    std::string partial;  // left by an earlier run
  };
  const Case cases[] = {
      {"huge length",
       {ScriptedServer::Send("HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\n")},
       ""},
      {"endless body", endlessScript, ""},
      {"endless chunks", chunkScript, ""},
      {"a part of a huge file",
       {ScriptedServer::Send("HTTP/1.1 206 Partial Content\r\nContent-Length: 1999999500\r\n"
                             "Content-Range: bytes 500-1999999999/2000000000\r\n\r\n")},
       std::string(500, 'a')},
      {"a compressed bomb",
       {ScriptedServer::Send(Response("200 OK", Compress(std::string(1000000, '\0'), 31),
                                      "Content-Encoding: gzip\r\n"))},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir / "p.jpg";
    if (!c.partial.empty()) WriteFileBytes(target.string() + ".tmp", c.partial);
    ScriptedServer server(c.script);
    RequestSettings settings;
    settings.limits.maxFileSize = 10000;
    const FileResult r = FetchFrom(server, target, settings);
    EXPECT_EQ(r.error, FetchError::kFileTooLarge);
    EXPECT_EQ(r.attempts, 1);
    EXPECT_TRUE(fs::is_empty(dir.Path()));
  }
}

// A byte every 100 ms never lets the receive wait run out; the low-speed limit ends it and
// keeps what came for a later run.
TEST(HostileServer, ADripIsAbandonedAndItsPartialFileKept) {
  Script drip{ScriptedServer::Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")};
  for (int i = 0; i < 50; ++i) {
    drip.push_back(ScriptedServer::Send("x"));
    drip.push_back(ScriptedServer::Pause(100ms));
  }
  ScriptedServer server(drip);
  TempDir dir;
  const fs::path target = dir / "p.jpg";
  RequestSettings settings;
  settings.limits.lowSpeedBytes = 1000;
  settings.limits.lowSpeedTime = 500ms;
  FileRequest options;
  options.flushThreshold = 1;
  const auto start = std::chrono::steady_clock::now();
  const FileResult r = FetchFrom(server, target, settings, options);
  EXPECT_EQ(r.error, FetchError::kTooSlow);
  EXPECT_EQ(r.attempts, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  const std::string kept = ReadFileText(target.string() + ".tmp");
  EXPECT_GE(kept.size(), 3u);
  EXPECT_EQ(kept, std::string(kept.size(), 'x'));
  EXPECT_FALSE(fs::exists(target));
}

TEST(HostileServer, ACompressedBodyIsStoredDecodedOrFailed) {
  const std::string file = Pattern(50000);
  const std::string gzip = Compress(file, 31);
  std::string chunked;
  for (std::size_t at = 0; at < gzip.size(); at += 1000) {
    const std::string piece = gzip.substr(at, 1000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string response;
    FetchError error;
  };
  const Case cases[] = {
      {"gzip", Response("200 OK", gzip, "Content-Encoding: gzip\r\n"), FetchError::kNone},
      {"gzip chunked",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked,
       FetchError::kNone},
      {"deflate", Response("200 OK", Compress(file, 15), "Content-Encoding: deflate\r\n"),
       FetchError::kNone},
      {"raw deflate", Response("200 OK", Compress(file, -15), "Content-Encoding: deflate\r\n"),
       FetchError::kNone},
      {"unknown coding", Response("200 OK", gzip, "Content-Encoding: br\r\n"),
       FetchError::kUndecodable},
      {"broken stream", Response("200 OK", "not gzip at all", "Content-Encoding: gzip\r\n"),
       FetchError::kUndecodable},
      {"stream cut inside its length",
       Response("200 OK", gzip.substr(0, gzip.size() / 2), "Content-Encoding: gzip\r\n"),
       FetchError::kUndecodable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir / "p.jpg";
    ScriptedServer server({ScriptedServer::Send(c.response), ScriptedServer::Close()});
    const FileResult r = FetchFrom(server, target);
    EXPECT_EQ(r.error, c.error);
    if (c.error == FetchError::kNone) {
      EXPECT_EQ(ReadFileText(target), file);
    } else {
      EXPECT_TRUE(fs::is_empty(dir.Path()));
    }
  }
}

// A compressed part cannot be joined to the partial file: it goes, and the whole file comes.
TEST(HostileServer, ACompressedPartStartsTheFileOver) {
  const std::string file = Pattern(5000);
  TempDir dir;
  const fs::path target = dir / "p.jpg";
  WriteFileBytes(target.string() + ".tmp", file.substr(0, 1000));
  ScriptedServer server([&](const std::string& request) {
    const bool range = request.find("Range:") != std::string::npos;
    const std::string body = Compress(range ? file.substr(1000) : file, 31);
    return Script{ScriptedServer::Send(
        Response(range ? "206 Partial Content" : "200 OK", body,
                 "Content-Encoding: gzip\r\n" +
                     (range ? "Content-Range: bytes 1000-4999/5000\r\n" : std::string())))};
  });
  const FileResult r = FetchFrom(server, target);
  EXPECT_EQ(r.error, FetchError::kNone);
  EXPECT_EQ(r.attempts, 2);
  EXPECT_EQ(ReadFileText(target), file);
  EXPECT_NE(server.Received(0).find("Range: bytes=1000-"), std::string::npos);
  EXPECT_EQ(server.Received(1).find("Range:"), std::string::npos);
}

// A page that sends its header and part of its body, then nothing: the low-speed rule ends it
// within its own window, not after the receive wait, and what came stays for the next run.
TEST(HostileServer, AStallEndsWithinTheLowSpeedWindowAndKeepsWhatCame) {
  const std::string body = Pattern(10000);
  ScriptedServer server(
      {ScriptedServer::Send("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" +
                            body.substr(0, 5000))});
  TempDir dir;
  const fs::path target = dir / "p.jpg";
  RequestSettings settings;
  settings.receiveWaitSeconds = 4;
  settings.limits.lowSpeedBytes = 1024;
  settings.limits.lowSpeedTime = 1000ms;
  const auto start = std::chrono::steady_clock::now();
  const FileResult r = FetchFrom(server, target, settings);
  EXPECT_EQ(r.error, FetchError::kTooSlow) << FetchErrorName(r.error);
  EXPECT_EQ(r.attempts, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms);
  EXPECT_EQ(ReadFileText(target.string() + ".tmp"), body.substr(0, 5000));
  EXPECT_FALSE(fs::exists(target));
}

// A server that takes the request and never says a word is silent, not slow: the low-speed
// window ends the wait, and the answer is the one a dead host gets (retried, counted against
// the host), not 下载太慢.
TEST(HostileServer, ASilentServerIsToldAsSilentWithinTheLowSpeedWindow) {
  ScriptedServer server(Script{});
  TempDir dir;
  RequestSettings settings;
  settings.receiveWaitSeconds = 30;
  settings.retry.maxRetries = 0;
  settings.limits.lowSpeedBytes = 1024;
  settings.limits.lowSpeedTime = 1000ms;
  const FileResult r = FetchFrom(server, dir / "p.jpg", settings);
  EXPECT_EQ(r.error, FetchError::kResponseTimedOut) << FetchErrorName(r.error);
  EXPECT_EQ(r.attempts, 1);
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

// However the last attempt ends, bytes that are a true start of the file stay in the partial
// file, and the next run continues them.
TEST(HostileServer, ABodyStillCutAfterTheLastAttemptIsContinuedByTheNextRun) {
  const std::string body = Pattern(10000);
  const std::string cut = "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 10000\r\n\r\n" +
                          body.substr(0, 4000);
  struct Case {
    const char* what;
    Script script;
    FetchError error;
  };
  std::vector<Case> cases = {
      {"closed", {ScriptedServer::Send(cut), ScriptedServer::Close()}, FetchError::kBodyCutShort},
      {"silent", {ScriptedServer::Send(cut)}, FetchError::kBodyTimedOut},
  };
  if (ScriptedServer::ClientsSeeResets()) {
    cases.push_back({"reset",
                     {ScriptedServer::Send(cut), ScriptedServer::Pause(50ms),
                      ScriptedServer::Reset()},
                     FetchError::kConnectionLost});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path target = dir / "p.jpg";
    ScriptedServer broken(c.script);
    RequestSettings settings;
    settings.receiveWaitSeconds = 1;
    settings.retry.maxRetries = 1;
    const FileResult r = FetchFrom(broken, target, settings);
    EXPECT_EQ(r.error, c.error) << FetchErrorName(r.error);
    EXPECT_EQ(r.attempts, 2);
    EXPECT_EQ(ReadFileText(target.string() + ".tmp"), body.substr(0, 4000));
    EXPECT_FALSE(fs::exists(target));

    ScriptedServer whole({ScriptedServer::Send(
        Response("206 Partial Content", body.substr(4000),
                 "Content-Range: bytes 4000-9999/10000\r\nETag: \"v1\"\r\n"))});
    EXPECT_TRUE(FetchFrom(whole, target).Ok());
    EXPECT_EQ(ReadFileText(target), body);
    EXPECT_NE(whole.Received(0).find("Range: bytes=4000-\r\nIf-Range: \"v1\"\r\n"),
              std::string::npos)
        << whole.Received(0);
  }
}

// A 204 brings no file: the fetch fails with its status, leaves a copy held as it was and
// stores nothing. Interim answers before the final one are passed over.
TEST(HostileServer, A204IsNoFileAndInterimAnswersArePassedOver) {
  TempDir dir;
  const fs::path target = dir / "p.jpg";
  for (const char* response : {"HTTP/1.1 204 No Content\r\n\r\n",
                               "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"}) {
    SCOPED_TRACE(response);
    ScriptedServer server({ScriptedServer::Send(response)});
    const FileResult r = FetchFrom(server, target);
    EXPECT_EQ(r.error, FetchError::kHttpStatus) << FetchErrorName(r.error);
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.attempts, 1);
    EXPECT_TRUE(fs::is_empty(dir.Path()));
  }
  WriteFileBytes(target, "held copy");
  ScriptedServer noContent({ScriptedServer::Send("HTTP/1.1 204 No Content\r\n\r\n")});
  FileRequest conditional;
  conditional.ifNoneMatch = "\"v1\"";
  EXPECT_EQ(FetchFrom(noContent, target, {}, conditional).status, 204);
  EXPECT_EQ(ReadFileText(target), "held copy");
  EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"p.jpg"});

  ScriptedServer hinted({ScriptedServer::Send(
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </p.css>\r\n\r\n" +
      Response("200 OK", "\xFF\xD8\xFF page"))});
  const FileResult r = FetchFrom(hinted, target);
  EXPECT_TRUE(r.Ok()) << FetchErrorName(r.error);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(ReadFileText(target), "\xFF\xD8\xFF page");
}

// A small stream that would decode to hundreds of megabytes is refused after its first
// megabyte, long before the file size limit.
TEST(HostileServer, ACompressionBombIsRefusedEarly) {
  const std::string bomb = Compress(std::string(64 * 1024 * 1024, '\0'), 31);
  ScriptedServer server(
      {ScriptedServer::Send(Response("200 OK", bomb, "Content-Encoding: gzip\r\n"))});
  TempDir dir;
  FileRequest options;
  std::int64_t most = 0;
  options.onReceivedSize = [&](std::int64_t received) { most = std::max(most, received); };
  const FileResult r = FetchFrom(server, dir / "p.jpg", {}, options);
  EXPECT_EQ(r.error, FetchError::kUndecodable) << FetchErrorName(r.error);
  EXPECT_EQ(r.attempts, 1);
  EXPECT_LT(most, 2 * 1024 * 1024);
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

}  // namespace bf
