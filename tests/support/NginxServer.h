#pragma once
// A private nginx serving one folder on 127.0.0.1 at a free port, for the length of a test.
// Config, pid file and logs live in a temporary folder of its own.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace bf {

struct NginxOptions {
  // Both set: HTTPS with this certificate chain and key.
  std::filesystem::path certificate;
  std::filesystem::path key;
  // Directives added to the server block, e.g. "location /old/ { return 301 /new/; }".
  std::string serverConfig;
  bool http2 = false;  // offered beside HTTP/1.1 on the TLS port
  bool tls12Only = false;
  // Above 0: this port or none (the server does not start when it is taken or not allowed).
  std::uint16_t port = 0;
};

class NginxServer {
 public:
  explicit NginxServer(const std::filesystem::path& root, const NginxOptions& options = {});
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool Started() const { return m_port != 0; }
  std::uint16_t Port() const { return m_port; }
  // "http://127.0.0.1:PORT/", or "https://..." when it serves TLS
  std::string BaseUrl() const;
  // The error log, for a failing test's message.
  std::string ErrorLog() const;

 private:
  TempDir m_state;
  std::uint16_t m_port = 0;
  bool m_tls = false;
};

// Certificates made at test time by scripts/make-test-certs.sh (see there for each one).
class TestCertificates {
 public:
  TestCertificates();
  bool Made() const { return m_made; }
  std::filesystem::path Ca() const { return m_dir / "ca.pem"; }
  std::filesystem::path Certificate(const std::string& name) const {
    return m_dir / (name + ".pem");
  }
  std::filesystem::path Key(const std::string& name) const { return m_dir / (name + ".key"); }
  // Options for an nginx serving the named certificate ("server", "expired", ...).
  NginxOptions Serving(const std::string& name, std::string serverConfig = {}) const {
    return {Certificate(name), Key(name), std::move(serverConfig)};
  }

 private:
  TempDir m_dir;
  bool m_made = false;
};

// Sets an environment variable for the life of the object, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  bool m_had = false;
  std::string m_old;
};

// One line of the access log format "protocols" (scripts/nginx-serve.sh), which a test's
// serverConfig names in an access_log line.
struct AccessLogLine {
  std::string protocol;  // "HTTP/2.0", "HTTP/1.1"
  int status = 0;
  std::string method;
  std::string uri;
  bool resumed = false;  // the TLS session was continued
  std::string connection;
  double time = 0;  // seconds, when the response had gone
};

// The lines of `log`, once it holds at least `count` (nginx writes a line after the response
// has gone, so a client may be done before its line is there); what it holds after a few
// seconds otherwise.
std::vector<AccessLogLine> ReadAccessLog(const std::filesystem::path& log, std::size_t count);

// The language settings a test's child program gets: the C locale, so the programs speak
// Chinese whatever the machine's locale; a test of another language names its own.
inline const std::vector<std::string> kChildLanguage = {"LANG=C"};

// This process's environment without its language settings (LANGUAGE, LC_ALL, LC_MESSAGES,
// LANG), then `language`'s NAME=VALUE entries.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& language);

// Runs a program (no shell) and returns its exit status; its standard output goes to *out,
// and with errorsToo its standard error as well, in the order written.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr,
               const std::vector<std::string>& language = kChildLanguage, bool errorsToo = false);

}  // namespace bf
