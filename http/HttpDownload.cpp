/*
 * Binds HttpDownload to the shared socket: g_socket is wrapped in a SocketConnection and handed,
 * with the standard receive wait, to RunHttpDownload, which runs the whole exchange.
 */
#include "http/HttpDownload.h"

#include "http/HttpTransfer.h"
#include "http/SocketConnection.h"
#include "net/GlobalSockets.h"

int HttpDownload(const Text& url, const Text& localPath, std::int32_t& totalSize,
                 std::int32_t& receivedSize, bool autoRename, std::int32_t flushThreshold,
                 bool headerOnly, const Text& cookie, Bytes& body) {
  // No socket object, no socket: the same outcome as a failed Create.
  if (bf::g_socket == nullptr) return kHttpCreateFailed;
  // The connection exists only for this call.
  SocketConnection connection(*bf::g_socket);
  return RunHttpDownload(connection, kReceiveWaitSeconds, url, localPath, totalSize, receivedSize,
                         autoRename, flushThreshold, headerOnly, cookie, body);
}
