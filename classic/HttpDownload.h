#pragma once
// Fetches one URL with one HTTP/1.1 GET over g_socket into a local file (through a
// resumable ".tmp" partial file) or, with an empty localPath, into memory. An adapter over
// one exchange (Exchange) that keeps this call's step codes.

#include <cstdint>

#include "base/Text.h"
#include "http/FetchError.h"
#include "http/HttpConnection.h"
#include "http/StepCodes.h"

namespace bf {

// The step code for an error of a call into a file (or into memory).
int DownloadResultCode(FetchError error, bool intoMemory);

// flushThreshold 0 means 10240. totalSize, receivedSize and body are written only once a
// response has passed the status test.
int HttpDownload(const Text& url, const Text& localPath, std::int32_t& totalSize,
                 std::int32_t& receivedSize, bool autoRename, std::int32_t flushThreshold,
                 bool headerOnly, const Text& cookie, Bytes& body);

// The same call over any connection and with a chosen receive wait (tests use 1 s, or an
// in-memory connection). The connection is closed when the call returns.
int RunHttpDownload(HttpConnection& connection, int receiveWaitSeconds, const Text& url,
                    const Text& localPath, std::int32_t& totalSize, std::int32_t& receivedSize,
                    bool autoRename, std::int32_t flushThreshold, bool headerOnly,
                    const Text& cookie, Bytes& body);

}  // namespace bf
