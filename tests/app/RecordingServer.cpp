/*
 * Serves canned HTTP bodies from a loopback port chosen by the kernel and records each request
 * target it is asked for. The constructor opens the listener and then starts a background thread
 * that runs Run. Run accepts one connection at a time and hands it to Answer. Answer reads up to
 * the blank line, takes the target from the request line, and replies 200 with the stored body or
 * 404. Serve and Requests share the body map and the request list with that thread under m_mutex,
 * and the destructor stops and joins the thread before closing the listener.
 */
#include "tests/app/RecordingServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

RecordingServer::RecordingServer() {
  m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it chose.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // The || chain stops at the first failure, so a negative descriptor never reaches bind and
  // getsockname runs only on a listening socket.
  if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(m_listener, 16) != 0 ||
      getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("RecordingServer: cannot listen on 127.0.0.1");
  }
  m_port = ntohs(address.sin_port);
  // The thread starts last, so m_listener and m_port are already set when Run reads them.
  m_thread = std::thread([this] { Run(); });
}

RecordingServer::~RecordingServer() {
  // Run and Answer poll with a 20 ms timeout and recheck m_stop, so once they are idle the join
  // waits about that long.
  m_stop = true;
  m_thread.join();
  // The listener is closed only after the join, so Run never polls a closed descriptor.
  close(m_listener);
}

void RecordingServer::Serve(const std::string& target, const std::string& body) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A second call for the same target replaces the body.
  m_bodies[target] = body;
}

std::string RecordingServer::Origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::vector<std::string> RecordingServer::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returns a copy, so the caller can read it while the thread appends.
  return m_requests;
}

void RecordingServer::Run() {
  // The previous connection stays open until the next one comes: closing it with the
  // client's extra bytes unread would reset it under the client's feet.
  int previous = -1;
  while (!m_stop) {
    pollfd waiting{m_listener, POLLIN, 0};
    // A timeout and a poll error both go back to the m_stop check.
    if (poll(&waiting, 1, 20) <= 0) continue;
    const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // The last connection is closed after the loop ends.
    if (previous >= 0) close(previous);
    previous = connection;
    Answer(connection);
  }
  if (previous >= 0) close(previous);
}

void RecordingServer::Answer(int connection) {
  std::string request;
  char buffer[4096];
  // When the peer closes or recv fails, Answer returns without recording anything.
  while (request.find("\r\n\r\n") == std::string::npos && !m_stop) {
    pollfd waiting{connection, POLLIN, 0};
    if (poll(&waiting, 1, 20) <= 0) continue;
    const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  // "GET /target HTTP/1.1"
  const std::size_t start = request.find(' ') + 1;
  // For "GET /a HTTP/1.1", start is 4, the next space is at 6, and the target is "/a".
  const std::string target = request.substr(start, request.find(' ', start) - start);

  std::string response;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(target);
    const auto found = m_bodies.find(target);
    // Unknown targets are still recorded, and they get a 404 whose body is "not here".
    const std::string body = found == m_bodies.end() ? "not here" : found->second;
    response = (found == m_bodies.end() ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n");
    response += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  // send may write only part of the response, so the loop resumes at sent; MSG_NOSIGNAL turns a
  // closed peer into an error return instead of SIGPIPE.
  for (std::size_t sent = 0; sent < response.size();) {
    const ssize_t n =
        send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}
