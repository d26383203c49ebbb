#pragma once
// Shared pieces of the download tests: g_socket for the length of a test, a call with every
// argument spelled out, responses written out, and an in-memory connection.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/Text.h"
#include "http/HttpConnection.h"
#include "http/HttpDownload.h"
#include "http/HttpTransfer.h"
#include "http/SocketConnection.h"
#include "net/GlobalSockets.h"
#include "net/NetSocket.h"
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
  // 0: the public HttpDownload (15 s); otherwise the transfer with this receive wait.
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

// An HTTP/1.1 response with a Content-Length of the body's size, unless `headers` already
// sets the framing (then it is used as written).
inline std::string Response(const std::string& status, const std::string& body,
                            const std::string& headers = "") {
  std::string text = "HTTP/1.1 " + status + "\r\n";
  if (headers.find("Content-Length") == std::string::npos &&
      headers.find("Transfer-Encoding") == std::string::npos) {
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return text + headers + "\r\n" + body;
}

// A body of `size` bytes that differ from one position to the next.
inline std::string Pattern(std::size_t size, char seed = 0) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed) % 251);
  return s;
}

inline std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The names in a folder, sorted.
inline std::vector<std::string> Listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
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

// A connection that hands out prepared pieces and lets a test look around before each
// receive (file sizes, the out-arguments as they stand).
class MemoryConnection : public HttpConnection {
 public:
  explicit MemoryConnection(std::vector<std::string> pieces,
                            ReceiveOutcome end = ReceiveOutcome::kClosed)
      : m_pieces(std::move(pieces)), m_end(end) {}

  FetchError Open(const Url&) override {
    m_open = true;
    return FetchError::kNone;
  }
  bool IsOpen() const override { return m_open; }
  bool Send(const Bytes& data) override {
    m_sent.append(data.begin(), data.end());
    return true;
  }
  ReceiveOutcome Receive(Bytes& piece, int) override {
    ++m_receives;
    if (m_beforeReceive) m_beforeReceive();
    piece.clear();
    if (m_next >= m_pieces.size()) return m_end;
    const std::string& next = m_pieces[m_next++];
    piece.assign(next.begin(), next.end());
    return ReceiveOutcome::kData;
  }
  void Close() override {
    ++m_closes;
    m_open = false;
  }

  std::function<void()> m_beforeReceive;
  std::string m_sent;
  int m_receives = 0;
  int m_closes = 0;

 private:
  std::vector<std::string> m_pieces;
  std::size_t m_next = 0;
  ReceiveOutcome m_end;
  bool m_open = false;
};

}  // namespace bf
