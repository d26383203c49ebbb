#pragma once
// A loopback HTTP server for the fetch tests: serves bodies by request target, answers 404
// otherwise, and lists every request target in arrival order.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/ScriptedServer.h"

namespace bf {

class RecordingServer {
 public:
  RecordingServer();

  // target: the path as it appears in the request line, e.g. "/shelf/vol7/1/Default.html".
  void Serve(const std::string& target, const std::string& body);
  // "http://127.0.0.1:PORT"
  std::string Origin() const;
  std::vector<std::string> Requests() const;
  // The whole request header of each request, in arrival order.
  std::vector<std::string> RequestHeaders() const;

 private:
  ScriptedServer::Script Answer(const std::string& requestHeader);

  std::mutex m_mutex;
  std::map<std::string, std::string> m_bodies;
  // Last, so it stops before the bodies it serves go away.
  std::unique_ptr<ScriptedServer> m_server;
};

}  // namespace bf
