/*
 * Wraps a ScriptedServer whose answer callback looks up a request target in m_bodies and scripts
 * one response followed by a close. Requests and RequestHeaders walk the server's received headers
 * by connection index, so their order is connection order.
 */
#include "tests/support/RecordingServer.h"

namespace bf {

namespace {

// "GET /target HTTP/1.1" -> "/target"
std::string RequestTarget(const std::string& requestHeader) {
  // Example: "GET /a HTTP/1.1" gives start 4 and the next space at 6, so the result is "/a".
  const std::size_t start = requestHeader.find(' ') + 1;
  return requestHeader.substr(start, requestHeader.find(' ', start) - start);
}

}  // namespace

RecordingServer::RecordingServer()
    : m_server(std::make_unique<ScriptedServer>(
          [this](const std::string& requestHeader) { return Answer(requestHeader); })) {}

void RecordingServer::Serve(const std::string& target, const std::string& body) {
  // Serve and Answer both take m_mutex before touching m_bodies.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bodies[target] = body;
}

std::string RecordingServer::Origin() const {
  return "http://127.0.0.1:" + std::to_string(m_server->Port());
}

std::vector<std::string> RecordingServer::Requests() const {
  std::vector<std::string> targets;
  for (int i = 0; i < m_server->Connections(); ++i) {
    targets.push_back(RequestTarget(m_server->Received(i)));
  }
  return targets;
}

std::vector<std::string> RecordingServer::RequestHeaders() const {
  std::vector<std::string> headers;
  for (int i = 0; i < m_server->Connections(); ++i) headers.push_back(m_server->Received(i));
  return headers;
}

ScriptedServer::Script RecordingServer::Answer(const std::string& requestHeader) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_bodies.find(RequestTarget(requestHeader));
  const std::string body = found == m_bodies.end() ? "not here" : found->second;
  const std::string status = found == m_bodies.end() ? "404 Not Found" : "200 OK";
  // Content-Length is the body's size, and the Close step ends the connection after the response.
  return {ScriptedServer::Send("HTTP/1.1 " + status + "\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body),
          ScriptedServer::Close()};
}

}  // namespace bf
