#include "classic/HttpDownload.h"

#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

#include "base/Path.h"
#include "classic/GlobalSockets.h"
#include "classic/TargetName.h"
#include "http/BodySink.h"
#include "http/Exchange.h"
#include "http/FetchErrorTable.h"
#include "http/HttpResponseParser.h"
#include "http/PartialFile.h"
#include "http/SocketConnection.h"
#include "http/Url.h"

namespace bf {

namespace {

constexpr int kMaxRenameTries = 100;

bool Exists(const Text& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(PathFromText(path), ec));
}

// The body into memory: replaced once a response passes; what came of a body that stopped
// early stays, and the sizes tell it.
class MemorySink final : public BodySink {
 public:
  explicit MemorySink(Bytes& body) : m_body(body) {}
  FetchError Begin(std::int64_t, const ResponseHead&) override {
    m_body.clear();
    return FetchError::kNone;
  }
  bool Write(std::span<const std::uint8_t> bytes) override {
    m_body.insert(m_body.end(), bytes.begin(), bytes.end());
    return true;
  }
  std::int64_t Size() const override { return static_cast<std::int64_t>(m_body.size()); }
  FetchError Finish() override { return FetchError::kNone; }
  FetchError Abandon(FetchError error, Leftover) override { return error; }

 private:
  Bytes& m_body;
};

// The partial file of the first free name: an existing file at `localPath` stays and a
// numbered name is taken. The name is chosen when the partial file is held, after the
// connect.
class RenamingPartialFile final : public BodySink {
 public:
  explicit RenamingPartialFile(const Text& localPath) : m_localPath(localPath) {}

  FetchError Hold() override {
    const std::optional<Text> target = FreeName();
    // Every name taken: nothing is replaced, nothing sent.
    if (!target) return FetchError::kAllNamesTaken;
    m_file.emplace(*target, Text());
    return m_file->Hold();
  }
  const HeldPart* Held() const override { return m_file ? m_file->Held() : nullptr; }
  void Continued(const ResponseHead& head) override {
    if (m_file) m_file->Continued(head);
  }
  FetchError Begin(std::int64_t offset, const ResponseHead& head) override {
    return m_file ? m_file->Begin(offset, head) : FetchError::kWriteFailed;
  }
  bool Write(std::span<const std::uint8_t> bytes) override {
    return m_file && m_file->Write(bytes);
  }
  FetchError WriteError() const override {
    return m_file ? m_file->WriteError() : FetchError::kWriteFailed;
  }
  std::int64_t Size() const override { return m_file ? m_file->Size() : -1; }
  FetchError Finish() override { return m_file ? m_file->Finish() : FetchError::kWriteFailed; }
  FetchError Abandon(FetchError error, Leftover leftover) override {
    return m_file ? m_file->Abandon(error, leftover) : error;
  }

 private:
  std::optional<Text> FreeName() const {
    if (!Exists(m_localPath)) return m_localPath;
    for (int i = 1; i <= kMaxRenameTries; ++i) {
      const Text candidate = NumberedName(m_localPath, i);
      if (!Exists(candidate)) return candidate;
    }
    return std::nullopt;
  }

  const Text m_localPath;
  std::optional<PartialFile> m_file;
};

}  // namespace

int DownloadResultCode(FetchError error, bool intoMemory) {
  const FetchErrorRow& row = FetchErrorInfo(error);
  // Into memory, a body that ended early is kept; the two sizes tell it.
  return intoMemory && row.keptInMemory ? kHttpOk : row.stepCode;
}

int RunHttpDownload(HttpConnection& connection, int receiveWaitSeconds, const Text& url,
                    const Text& localPath, std::int32_t& totalSize, std::int32_t& receivedSize,
                    bool autoRename, std::int32_t flushThreshold, bool headerOnly,
                    const Text& cookie, Bytes& body) {
  const std::optional<Url> parsed = ParsePlainUrl(url);
  // A URL without a usable host cannot be connected to; no socket call is made for it.
  if (!parsed) return kHttpConnectFailed;
  FileRequest request;
  request.flushThreshold = flushThreshold;
  request.headerOnly = headerOnly;
  ExchangeHop hop;
  hop.cookie = cookie;
  // This call's contract has no size or speed limits and stores bodies as sent.
  RequestSettings settings;
  settings.receiveWaitSeconds = receiveWaitSeconds;
  settings.limits.maxFileSize = kMaxBodyBytes;
  settings.limits.lowSpeedBytes = 0;
  request.decodeContent = false;
  // Its contract takes only an HTTP/1.1 answer.
  request.http11Only = true;
  // Sizes stay below 2 GiB: the exchange refuses anything larger.
  request.onTotalSize = [&](std::int64_t total) { totalSize = static_cast<std::int32_t>(total); };
  request.onReceivedSize = [&](std::int64_t received) {
    receivedSize = static_cast<std::int32_t>(received);
  };
  // An empty localPath puts the body into memory.
  MemorySink memory(body);
  PartialFile partial(localPath, Text());
  RenamingPartialFile renaming(localPath);
  BodySink& sink = localPath.empty() ? static_cast<BodySink&>(memory)
                   : autoRename      ? static_cast<BodySink&>(renaming)
                                     : partial;
  const ExchangeResult result = Exchange(connection, *parsed, settings, request, hop, sink);
  return DownloadResultCode(result.error, localPath.empty());
}

int HttpDownload(const Text& url, const Text& localPath, std::int32_t& totalSize,
                 std::int32_t& receivedSize, bool autoRename, std::int32_t flushThreshold,
                 bool headerOnly, const Text& cookie, Bytes& body) {
  // No socket object, no socket: the same outcome as a failed Create.
  if (bf::g_socket == nullptr) return kHttpCreateFailed;
  SocketConnection connection(*bf::g_socket);
  return RunHttpDownload(connection, kReceiveWaitSeconds, url, localPath, totalSize, receivedSize,
                         autoRename, flushThreshold, headerOnly, cookie, body);
}

}  // namespace bf
