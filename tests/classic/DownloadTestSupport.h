#pragma once
// Shared pieces of the single-download call's tests: g_socket for the length of a test, and a
// call with every argument spelled out.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/Text.h"
#include "classic/GlobalSockets.h"
#include "classic/HttpDownload.h"
#include "http/SocketConnection.h"
#include "net/NetSocket.h"
#include "tests/http/HttpTestSupport.h"
#include "tests/support/TempDir.h"

namespace bf {

// What a call left in its out-arguments. -7 and "untouched" mark values it did not write.
struct Fetched {
  int result = -1;
  std::int32_t totalSize = -7;
  std::int32_t receivedSize = -7;
  Bytes body = TextToBytes("untouched");
};

struct FetchOptions {
  bool autoRename = false;
  std::int32_t flushThreshold = 0;
  bool headerOnly = false;
  Text cookie = {};
  // 0: the public HttpDownload (15 s); otherwise the exchange with this receive wait.
  int waitSeconds = 0;
};

inline Fetched Fetch(const Text& url, const Text& localPath, const FetchOptions& options = {}) {
  Fetched f;
  if (options.waitSeconds == 0) {
    f.result = HttpDownload(url, localPath, f.totalSize, f.receivedSize, options.autoRename,
                            options.flushThreshold, options.headerOnly, options.cookie, f.body);
  } else {
    SocketConnection connection(*bf::g_socket);
    f.result = RunHttpDownload(connection, options.waitSeconds, url, localPath, f.totalSize,
                               f.receivedSize, options.autoRename, options.flushThreshold,
                               options.headerOnly, options.cookie, f.body);
  }
  return f;
}

// g_socket exists for the length of each test, and files go to a fresh folder.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { bf::g_socket = &m_socket; }
  void TearDown() override { bf::g_socket = nullptr; }

  Text Path(const std::string& name) const { return (m_dir / name).string(); }

  bf::NetSocket m_socket;
  TempDir m_dir;
};

}  // namespace bf
