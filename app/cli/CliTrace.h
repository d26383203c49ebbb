#pragma once
// --verbose: the requests of a run on the console, above the progress line. Level 1 shows
// each request's method and address with the headers that decide what comes back, each
// response's status with the headers that say what came; level 2 every header. Cookie and
// authorization values never show.

#include <string_view>

#include "app/cli/CliConsole.h"
#include "http/RequestTrace.h"

namespace bf {

class CliTrace : public RequestTrace {
 public:
  CliTrace(CliConsole& console, int level) : m_console(console), m_level(level) {}

  void Sent(const Url& url, std::string_view head) override;
  void Received(const Url& url, std::string_view head) override;
  void Failed(const Url& url, FetchError error, const Text& detail) override;
  void Connected(const Text& place, TraceProtocol protocol) override;
  void Slowed(const Text& place, int allowed) override;
  void GivenUp(const Text& place, FetchError why, int waitedSeconds) override;

 private:
  CliConsole& m_console;
  const int m_level;
};

// A header line as the trace shows it: the values of Cookie, Set-Cookie, Authorization and
// Proxy-Authorization replaced by "***" (a cookie's name and an authorization's scheme kept).
Text MaskedHeaderLine(std::string_view line);

}  // namespace bf
