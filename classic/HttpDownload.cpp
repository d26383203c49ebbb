#include "classic/HttpDownload.h"

#include <optional>

#include "http/HttpResponseParser.h"
#include "http/HttpTransfer.h"
#include "http/SocketConnection.h"
#include "http/Url.h"
#include "classic/GlobalSockets.h"

namespace bf {

int DownloadResultCode(FetchError error, bool intoMemory) {
  switch (error) {
    case FetchError::kNone:
      return kHttpOk;
    case FetchError::kSocketFailed:
      return kHttpCreateFailed;
    case FetchError::kBindFailed:
      return kHttpBindFailed;
    case FetchError::kBadUrl:
    case FetchError::kNameNotFound:
    case FetchError::kConnectRefused:
    case FetchError::kConnectTimedOut:
    case FetchError::kConnectFailed:
    case FetchError::kCertificate:
    case FetchError::kTlsFailed:
    case FetchError::kHostNotAnswering:
      return kHttpConnectFailed;
    case FetchError::kBadHeaderValue:
    case FetchError::kSendFailed:
      return kHttpSendFailed;
    case FetchError::kNoResponse:
    case FetchError::kResponseTimedOut:
    case FetchError::kHostSilent:
    case FetchError::kBadResponse:
    case FetchError::kHttpVersion:
    case FetchError::kHttpStatus:
    case FetchError::kRangeNotSatisfiable:
    case FetchError::kTooLarge:
    case FetchError::kTooManyRedirects:
    case FetchError::kBadRedirect:
      return kHttpBadResponse;
    case FetchError::kBodyTimedOut:
    case FetchError::kConnectionLost:
    case FetchError::kBodyCutShort:
      // Into memory, a body that ended early is kept; the two sizes tell it.
      return intoMemory ? kHttpOk : kHttpIncomplete;
    case FetchError::kAllNamesTaken:
    case FetchError::kRangeMismatch:
    case FetchError::kBodyTooLong:
    case FetchError::kBodyTooLarge:
    case FetchError::kFileOpenFailed:
    case FetchError::kWriteFailed:
    case FetchError::kRenameFailed:
    case FetchError::kNotAnImage:
    case FetchError::kCancelled:
    case FetchError::kPartialLocked:
    case FetchError::kSymlinkFolder:
    case FetchError::kFileTooLarge:
    case FetchError::kTooSlow:
    case FetchError::kUndecodable:
    case FetchError::kDiskFull:
    case FetchError::kCannotWrite:
    case FetchError::kNameTooLong:
      return kHttpIncomplete;
  }
  return kHttpIncomplete;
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
  options.waitSeconds = receiveWaitSeconds;
  // This call's contract predates the size and speed limits and stores bodies as sent.
  options.limits.maxFileSize = kMaxBodyBytes;
  options.limits.lowSpeedBytes = 0;
  options.decodeContent = false;
  // Sizes stay below 2 GiB: the exchange refuses anything larger.
  options.onTotalSize = [&](std::int64_t total) { totalSize = static_cast<std::int32_t>(total); };
  options.onReceivedSize = [&](std::int64_t received) {
    receivedSize = static_cast<std::int32_t>(received);
  };
  const TransferResult result = RunTransfer(connection, *parsed, options);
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
