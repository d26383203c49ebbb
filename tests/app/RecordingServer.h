#pragma once
// A loopback HTTP server for the fetch tests: serves bodies by request target, answers 404
// otherwise, and records every request target in arrival order. One connection at a time.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RecordingServer {
 public:
  RecordingServer();
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  // target: the path as it appears in the request line, e.g. "/shelf/vol7/1/Default.html".
  void Serve(const std::string& target, const std::string& body);
  // "http://127.0.0.1:PORT"
  std::string Origin() const;
  std::vector<std::string> Requests() const;

 private:
  void Run();
  void Answer(int connection);

  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  std::map<std::string, std::string> m_bodies;
  std::vector<std::string> m_requests;
  std::thread m_thread;
};
