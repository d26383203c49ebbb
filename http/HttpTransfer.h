#pragma once
// The download itself, over any HttpConnection and with a chosen receive wait. HttpDownload
// calls it with g_socket and 15 seconds; tests call it with a 1-second wait, so that silence
// can be shown without waiting 15 seconds, or with an in-memory connection.

#include <cstdint>

#include "base/Text.h"
#include "http/HttpConnection.h"

inline constexpr int kReceiveWaitSeconds = 15;

int RunHttpDownload(HttpConnection& connection, int receiveWaitSeconds, const Text& url,
                    const Text& localPath, std::int32_t& totalSize, std::int32_t& receivedSize,
                    bool autoRename, std::int32_t flushThreshold, bool headerOnly,
                    const Text& cookie, Bytes& body);
