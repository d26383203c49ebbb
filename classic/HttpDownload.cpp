#include "classic/HttpDownload.h"

#include <optional>

#include "http/FetchErrorTable.h"
#include "http/HttpResponseParser.h"
#include "http/HttpTransfer.h"
#include "http/Url.h"
#include "classic/BorrowedConnection.h"
#include "classic/GlobalSockets.h"

namespace bf {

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
  TransferOptions options;
  options.localPath = localPath;
  options.body = &body;
  options.autoRename = autoRename;
  options.flushThreshold = flushThreshold;
  options.headerOnly = headerOnly;
  options.cookie = cookie;
  // This call's contract has no size or speed limits and stores bodies as sent.
  RequestSettings settings;
  settings.receiveWaitSeconds = receiveWaitSeconds;
  settings.limits.maxFileSize = kMaxBodyBytes;
  settings.limits.lowSpeedBytes = 0;
  options.decodeContent = false;
  // Sizes stay below 2 GiB: the exchange refuses anything larger.
  options.onTotalSize = [&](std::int64_t total) { totalSize = static_cast<std::int32_t>(total); };
  options.onReceivedSize = [&](std::int64_t received) {
    receivedSize = static_cast<std::int32_t>(received);
  };
  const TransferResult result = RunTransfer(connection, *parsed, settings, options);
  return DownloadResultCode(result.error, localPath.empty());
}

int HttpDownload(const Text& url, const Text& localPath, std::int32_t& totalSize,
                 std::int32_t& receivedSize, bool autoRename, std::int32_t flushThreshold,
                 bool headerOnly, const Text& cookie, Bytes& body) {
  // No socket object, no socket: the same outcome as a failed Create.
  if (bf::g_socket == nullptr) return kHttpCreateFailed;
  BorrowedSocketConnection connection(*bf::g_socket);
  return RunHttpDownload(connection, kReceiveWaitSeconds, url, localPath, totalSize, receivedSize,
                         autoRename, flushThreshold, headerOnly, cookie, body);
}

}  // namespace bf
