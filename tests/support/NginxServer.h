#pragma once
// A private nginx serving one folder on 127.0.0.1 at a free port, for the length of a test.
// Config, pid file and logs live in a temporary folder of its own.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace bf {

class NginxServer {
 public:
  explicit NginxServer(const std::filesystem::path& root);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool Started() const { return m_port != 0; }
  std::uint16_t Port() const { return m_port; }
  // "http://127.0.0.1:PORT/"
  std::string BaseUrl() const;
  // The error log, for a failing test's message.
  std::string ErrorLog() const;

 private:
  TempDir m_state;
  std::uint16_t m_port = 0;
};

// Runs a program (no shell) and returns its exit status; its standard output goes to *out.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr);

}  // namespace bf
