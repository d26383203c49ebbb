#pragma once
// A file server speaking HTTP/2 or HTTP/1.1 over TLS (chosen by ALPN) on 127.0.0.1 at a free
// port, for the length of a test: tests/support/h2_server.py run by Debian's python3 with
// python3-h2. It serves the files of a folder with ETag, Last-Modified, ranges (206) and
// conditional requests (304), records every request as its header arrives, and misbehaves
// as the options ask. POSIX-only, like the other background children.
//
//   TestCertificates certs;
//   ScriptedH2Server::Options options;
//   options.certificate = certs.Certificate("server");
//   options.key = certs.Key("server");
//   options.refuseFirst = 1;
//   ScriptedH2Server server(root.Path(), options);
//   ... fetch server.BaseUrl() + "files/a.jpg" trusting certs.Ca() ...
//   EXPECT_EQ(server.Requests()[0].action, "refused");

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace bf {

class ChildProcess;

class ScriptedH2Server {
 public:
  // Every scenario can be combined with the others. Zero (or -1), false or empty leaves it out.
  struct Options {
    std::filesystem::path certificate;  // required, e.g. TestCertificates::Certificate("server")
    std::filesystem::path key;
    // SETTINGS_MAX_CONCURRENT_STREAMS (the server's default is 100). Streams over it that
    // come before the client acknowledged the settings wait for a free place ("queued");
    // later ones get RST_STREAM REFUSED_STREAM ("refused-over-limit"). 0 allows none.
    int maxStreams = -1;
    // The first N HTTP/2 streams of the server, over all connections, get RST_STREAM
    // REFUSED_STREAM.
    int refuseFirst = 0;
    // Each HTTP/2 connection answers its first K streams, then sends GOAWAY (NO_ERROR) with
    // the last of them, leaves later streams unanswered and closes a moment later.
    int goawayAfter = 0;
    // The first HTTP/2 GET of this path (e.g. "/files/big.bin") gets its header and half of
    // its body, then RST_STREAM INTERNAL_ERROR.
    std::string rstMidBody;
    // Every request for this path, in both protocols, gets its header and a few bytes (at
    // most half) of its body, then nothing; the connection stays open.
    std::string stall;
    // The first HTTP/2 connection answers its first request with a DATA frame on stream 0,
    // a connection error; later connections work.
    bool protocolError = false;
    // Every HTTP/2 stream gets RST_STREAM HTTP_1_1_REQUIRED; HTTP/1.1 works.
    bool http11Required = false;
    // Every HTTP/2 connection answers its first request with GOAWAY HTTP_1_1_REQUIRED.
    bool goawayHttp11 = false;
    // The first HTTP/2 GET of this path gets a head without content-length and half its
    // body, then RST_STREAM NO_ERROR.
    std::string cutNoError;
    // Every HTTP/2 request for this path gets RST_STREAM INTERNAL_ERROR before any head.
    std::string resetBeforeHead;
    // Every HTTP/2 answer for this path says "content-length: many".
    std::string malformed;
    // Every HTTP/2 body comes without content-length and ends with a trailer block.
    bool trailers = false;
    // The first HTTP/2 connection answers N streams; at the next one it stops reading and
    // writing and stays open, as a middlebox that dropped it would ("dropped").
    int dropAfter = 0;
    // Streams that come while N are being answered get RST_STREAM REFUSED_STREAM
    // ("refused-busy"), whatever the settings said.
    int refuseOver = 0;
  };

  // One request, as its header arrived.
  struct Request {
    std::string protocol;  // "h2" or "http/1.1"
    int connection = 0;    // from 1, in the order the server accepted them
    int stream = 0;        // the HTTP/2 stream id; over HTTP/1.1 the request's number on its
                           // connection, from 1
    std::string method;
    std::string path;  // as sent, with any query
    // What the server did: "served", "queued", "stall", "rst-mid-body", "refused",
    // "refused-over-limit", "http11-required", "unanswered", "protocol-error".
    std::string action;
    // HTTP/2: the connection's other streams being answered (or waiting) when it came.
    int open = 0;
    long long ms = 0;  // when its header arrived, from the server's start
    // Lower-case names; HTTP/2 ones include ":authority", ":path", ":method", ":scheme".
    // A repeated field is joined with ", " ("; " for cookie).
    std::map<std::string, std::string> headers;

    // The value of a header field, or "" when it was not sent.
    std::string Header(const std::string& name) const;
  };

  ScriptedH2Server(const std::filesystem::path& root, const Options& options);
  ~ScriptedH2Server();  // SIGTERM, then waits for the server to end
  ScriptedH2Server(const ScriptedH2Server&) = delete;
  ScriptedH2Server& operator=(const ScriptedH2Server&) = delete;

  bool Started() const { return m_port != 0; }
  std::uint16_t Port() const { return m_port; }
  // "https://127.0.0.1:PORT/"
  std::string BaseUrl() const;
  // Every request so far, in the order the headers arrived.
  std::vector<Request> Requests() const;

 private:
  TempDir m_state;
  std::unique_ptr<ChildProcess> m_process;
  std::uint16_t m_port = 0;
};

}  // namespace bf
