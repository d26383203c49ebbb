#pragma once
// Shared pieces of the download tests: responses written out, bodies, folder listings, an
// in-memory connection, and a name lookup of their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Text.h"
#include "http/ConnectionSource.h"
#include "http/Exchange.h"
#include "http/HttpConnection.h"
#include "http/SocketConnection.h"
#include "http/TlsConnection.h"
#include "net/NetSocket.h"
#include "tests/support/TempDir.h"

namespace bf {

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

// The tests' own name lookup: every host name is found at 127.0.0.1, over TLS for https.
// The names the connections were asked for are kept.
class LoopbackNames : public ConnectionSource {
 public:
  HttpConnection& Acquire(const Url& url) override {
    hosts.push_back(url.host);
    if (url.scheme == "https") {
      auto tls = std::make_unique<TlsConnection>();
      tls->SetAddress("127.0.0.1");
      m_current = std::move(tls);
    } else {
      auto plain = std::make_unique<SocketConnection>();
      plain->SetAddress("127.0.0.1");
      m_current = std::move(plain);
    }
    return *m_current;
  }
  void Release(HttpConnection& connection, bool) override { connection.Close(); }

  std::vector<Text> hosts;

 private:
  std::unique_ptr<HttpConnection> m_current;
};

}  // namespace bf
