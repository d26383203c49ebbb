/*
 * Runs the Python HTTP/2 test server as a ChildProcess whose standard output is port.txt, passing
 * each set option as a flag. The constructor polls that file until its first line, the port,
 * appears or the process ends. The server appends one JSON line per request to requests.jsonl.
 * Requests rereads that file on every call and parses each whole line with LogLineReader, a parser
 * for just the shapes the log uses. The destructor sends SIGTERM and waits for the end.
 */
#include "tests/support/ScriptedH2Server.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "tests/support/ChildProcess.h"
#include "tests/support/WaitFor.h"

namespace bf {

namespace {

std::string ServerScript() { return std::string(BF_SOURCE_DIR) + "/tests/support/h2_server.py"; }

// Reads the server's log lines: flat JSON objects of strings and integers, plus one object
// of strings ("headers"), written by Python's json with ASCII output.
class LogLineReader {
 public:
  // The reader holds a view, so the text must outlive it.
  explicit LogLineReader(std::string_view text) : m_text(text) {}

  // Known names fill the request's fields, and other names are parsed and dropped. Any syntax
  // fault returns false, possibly after some fields were already filled.
  bool Read(ScriptedH2Server::Request* request) {
    if (!Take('{')) return false;
    if (Take('}')) return AtEnd();
    do {
      std::string name;
      if (!String(&name) || !Take(':')) return false;
      if (name == "headers") {
        if (!Headers(&request->headers)) return false;
      } else if (Peek() == '"') {
        std::string value;
        if (!String(&value)) return false;
        if (name == "protocol") request->protocol = value;
        if (name == "method") request->method = value;
        if (name == "path") request->path = value;
        if (name == "action") request->action = value;
      } else {
        long long value = 0;
        if (!Integer(&value)) return false;
        if (name == "connection") request->connection = static_cast<int>(value);
        if (name == "stream") request->stream = static_cast<int>(value);
        if (name == "open") request->open = static_cast<int>(value);
        if (name == "ms") request->ms = value;
      }
    } while (Take(','));
    // Any text after the closing brace fails the line.
    return Take('}') && AtEnd();
  }

 private:
  // Skips only spaces and tabs, because the caller cuts each line before its newline.
  void SkipSpace() {
    while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t')) ++m_at;
  }
  char Peek() {
    SkipSpace();
    // At the end this returns '\0', which matches nothing Take looks for, so Take fails there.
    return m_at < m_text.size() ? m_text[m_at] : '\0';
  }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++m_at;
    return true;
  }
  bool AtEnd() {
    SkipSpace();
    return m_at == m_text.size();
  }

  // A repeated header name keeps its last value.
  bool Headers(std::map<std::string, std::string>* headers) {
    if (!Take('{')) return false;
    if (Take('}')) return true;
    do {
      std::string name;
      std::string value;
      if (!String(&name) || !Take(':') || !String(&value)) return false;
      (*headers)[name] = value;
    } while (Take(','));
    return Take('}');
  }

  // No fraction or exponent: "1.5" stops at the dot, and the line then fails on the next Take.
  bool Integer(long long* value) {
    SkipSpace();
    const std::size_t start = m_at;
    if (m_at < m_text.size() && m_text[m_at] == '-') ++m_at;
    while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') ++m_at;
    if (m_at == start) return false;
    *value = std::stoll(std::string(m_text.substr(start, m_at - start)));
    return true;
  }

  bool Hex4(unsigned* code) {
    // The length is checked before reading, so a short escape at the end of the text fails.
    if (m_text.size() - m_at < 4) return false;
    *code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = m_text[m_at++];
      *code <<= 4;
      if (c >= '0' && c <= '9') {
        *code |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        *code |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        *code |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // Example: 0xE9 gives C3 A9, and 0x20AC gives E2 82 AC.
  static void AppendUtf8(unsigned code, std::string* out) {
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (code >> 6)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (code >> 12)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (code >> 18)));
      out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  bool String(std::string* out) {
    if (!Take('"')) return false;
    while (m_at < m_text.size()) {
      const char c = m_text[m_at++];
      if (c == '"') return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (m_at == m_text.size()) return false;
      const char escaped = m_text[m_at++];
      // The two strings run in parallel: an escape letter's place in plain picks the character
      // from meant, so 'n' at index 5 gives a newline.
      const std::string_view plain = "\"\\/bfnrt";
      const std::string_view meant = "\"\\/\b\f\n\r\t";
      if (const std::size_t at = plain.find(escaped); at != std::string_view::npos) {
        out->push_back(meant[at]);
        continue;
      }
      unsigned code = 0;
      if (escaped != 'u' || !Hex4(&code)) return false;
      // Characters beyond the first plane come as a surrogate pair.
      if (code >= 0xD800 && code < 0xDC00 && m_text.substr(m_at, 2) == "\\u") {
        m_at += 2;
        unsigned low = 0;
        if (!Hex4(&low) || low < 0xDC00 || low >= 0xE000) return false;
        // Example: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      }
      AppendUtf8(code, out);
    }
    // A string with no closing quote fails.
    return false;
  }

  std::string_view m_text;
  std::size_t m_at = 0;
};

// A file not yet written reads as empty.
std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// A missing header and an empty one both give an empty string.
std::string ScriptedH2Server::Request::Header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

ScriptedH2Server::ScriptedH2Server(const std::filesystem::path& root, const Options& options) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   ServerScript(),
                                   "--root",
                                   root.string(),
                                   "--cert",
                                   options.certificate.string(),
                                   "--key",
                                   options.key.string(),
                                   "--log",
                                   (m_state / "requests.jsonl").string()};
  const auto number = [&argv](const char* flag, int value) {
    if (value > 0) argv.insert(argv.end(), {flag, std::to_string(value)});
  };
  // maxStreams is passed from 0 up, so 0 can be asked for; the other numbers are passed only when
  // above 0.
  if (options.maxStreams >= 0) {
    argv.insert(argv.end(), {"--max-streams", std::to_string(options.maxStreams)});
  }
  number("--refuse-first", options.refuseFirst);
  number("--goaway-after", options.goawayAfter);
  number("--drop-after", options.dropAfter);
  number("--refuse-over", options.refuseOver);
  // String options are passed only when they are not empty.
  const auto path = [&argv](const char* flag, const std::string& value) {
    if (!value.empty()) argv.insert(argv.end(), {flag, value});
  };
  path("--rst-mid-body", options.rstMidBody);
  path("--stall", options.stall);
  path("--cut-no-error", options.cutNoError);
  path("--reset-before-head", options.resetBeforeHead);
  path("--malformed", options.malformed);
  if (options.protocolError) argv.push_back("--protocol-error");
  if (options.http11Required) argv.push_back("--http11-required");
  if (options.goawayHttp11) argv.push_back("--goaway-http11");
  if (options.trailers) argv.push_back("--trailers");

  const std::filesystem::path portFile = m_state / "port.txt";
  m_process = std::make_unique<ChildProcess>(argv, portFile);
  // A failed spawn leaves m_port at 0.
  if (!m_process->Started()) return;
  // The first line is the port; a server that fails to start ends instead.
  std::string first;
  // If neither happens before WaitFor returns, there is no newline and the constructor returns
  // with port 0.
  WaitFor([&] {
    int code = 0;
    first = ReadWhole(portFile);
    return first.find('\n') != std::string::npos || m_process->Ended(&code);
  });
  const std::size_t end = first.find('\n');
  if (end == std::string::npos) return;
  // A first line that is not a number, or is outside the port range, leaves m_port at 0.
  try {
    const int port = std::stoi(first.substr(0, end));
    if (port > 0 && port < 65536) m_port = static_cast<std::uint16_t>(port);
  } catch (const std::exception&) {
  }
}

ScriptedH2Server::~ScriptedH2Server() {
  if (m_process == nullptr || !m_process->Started()) return;
  // SIGTERM first gives the server a chance to end, and Ended polls until it is reaped.
  m_process->Signal(SIGTERM);
  int code = 0;
  WaitFor([&] { return m_process->Ended(&code); });
  // A server that did not end is killed by ChildProcess.
}

std::string ScriptedH2Server::BaseUrl() const {
  return "https://127.0.0.1:" + std::to_string(m_port) + "/";
}

std::vector<ScriptedH2Server::Request> ScriptedH2Server::Requests() const {
  std::vector<Request> requests;
  const std::string text = ReadWhole(m_state / "requests.jsonl");
  // start moves past each newline; text after the last newline is a partial line and is left
  // unread.
  std::size_t start = 0;
  // Only whole lines: the last one may still be on its way.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    Request request;
    // Lines that do not parse are skipped, so the list can be shorter than the file.
    if (LogLineReader(std::string_view(text).substr(start, end - start)).Read(&request)) {
      requests.push_back(std::move(request));
    }
  }
  return requests;
}

}  // namespace bf
