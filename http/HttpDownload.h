#pragma once
// Fetches one URL with one HTTP/1.1 GET over g_socket into a local file (through a
// resumable ".tmp" partial file) or, with an empty localPath, into memory.

#include <cstdint>

#include "base/Text.h"

// Result codes.
inline constexpr int kHttpOk = 0;
inline constexpr int kHttpCreateFailed = 1;
inline constexpr int kHttpBindFailed = 2;
inline constexpr int kHttpConnectFailed = 3;
inline constexpr int kHttpSendFailed = 4;
inline constexpr int kHttpIncomplete = 5;
inline constexpr int kHttpBadResponse = 6;

// flushThreshold 0 means 10240. totalSize, receivedSize and body are written only once a
// response has passed the status test.
int HttpDownload(const Text& url, const Text& localPath, std::int32_t& totalSize,
                 std::int32_t& receivedSize, bool autoRename, std::int32_t flushThreshold,
                 bool headerOnly, const Text& cookie, Bytes& body);
