/*
 * Turns the heads an HTTP layer reports into console lines. Sent and Received split a head into
 * lines and keep its first line. They then keep either every header (level 2 and up) or only those
 * their list names, pass each through MaskedHeaderLine and EscapeControls, and hand the whole
 * batch to the console at once. The other events each become one "* " line built from the shared
 * texts.
 */
#include "app/cli/CliTrace.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/Utf8.h"
#include "fetch/Texts.h"

namespace bf {

namespace {

constexpr std::string_view kMask = "***";

// Header names compare without regard to case and only at equal length; the cast keeps tolower's
// argument non-negative for bytes above 127.
bool NameIs(std::string_view name, std::string_view wanted) {
  return name.size() == wanted.size() &&
         std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

bool NameIsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view wanted) { return NameIs(name, wanted); });
}

// Only spaces and tabs are trimmed, from both ends.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The head's lines, without their line ends and the empty line that closes it.
std::vector<std::string_view> HeadLines(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Every empty line is dropped, not only the closing one, so a head made only of line ends
    // gives no lines and the caller prints nothing.
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 1);
  }
  return lines;
}

// Each "name=value" piece of a cookie list with its value masked; what follows the first ";"
// of a Set-Cookie (its attributes) is kept.
Text MaskCookies(std::string_view value, bool attributesFollow) {
  Text out;
  std::size_t from = 0;
  bool first = true;
  // The <= lets a value ending in ";" produce one last empty piece. Example: Cookie "a=1; b=2"
  // gives "a=***; b=***"; Set-Cookie "id=5; Path=/" gives "id=***; Path=/", since only its first
  // piece is masked.
  while (from <= value.size()) {
    const std::size_t end = value.find(';', from);
    const std::string_view piece = Trim(value.substr(from, end - from));
    if (!first) out += "; ";
    const std::size_t equals = piece.find('=');
    // A piece with no "=" is kept whole.
    out += equals == std::string_view::npos
               ? std::string(piece)
               : std::string(piece.substr(0, equals + 1)) + std::string(kMask);
    first = false;
    if (end == std::string_view::npos) break;
    if (attributesFollow) {
      out += ";";
      out += value.substr(end + 1);
      break;
    }
    from = end + 1;
  }
  return out;
}

// Headers sent that decide what comes back.
bool SentMatters(std::string_view name) {
  return NameIsOneOf(name, {"Range", "If-Range", "If-Modified-Since", "If-None-Match", "Cookie",
                            "Authorization", "Referer"});
}

// Headers answered that say what came and what follows.
bool ReceivedMatters(std::string_view name) {
  return NameIsOneOf(name, {"Content-Length", "Content-Range", "Content-Type", "Content-Encoding",
                            "Transfer-Encoding", "Location", "Retry-After", "Last-Modified", "ETag",
                            "Set-Cookie", "Connection"});
}

Text AddressOf(const Url& url) { return url.scheme + "://" + url.hostLine + "/" + url.path; }

}  // namespace

Text MaskedHeaderLine(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Text(line);
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = Trim(line.substr(colon + 1));
  Text masked;
  if (NameIs(name, "Cookie")) {
    masked = MaskCookies(value, false);
  } else if (NameIs(name, "Set-Cookie")) {
    masked = MaskCookies(value, true);
  } else if (NameIsOneOf(name, {"Authorization", "Proxy-Authorization"})) {
    // Only the scheme before the first space stays: "Bearer xyz" shows as "Bearer ***", and a
    // value without a space as "***".
    const std::size_t space = value.find(' ');
    masked =
        (space == std::string_view::npos ? Text() : Text(value.substr(0, space + 1))) + Text(kMask);
  } else {
    // Other headers are returned exactly as they came, spacing untouched.
    return Text(line);
  }
  return Text(name) + ": " + masked;
}

void CliTrace::Sent(const Url& url, std::string_view head) {
  const std::vector<std::string_view> lines = HeadLines(head);
  if (lines.empty()) return;
  const std::string_view requestLine = lines[0];
  // Only the method is kept from the request line, and the address is rebuilt from url, so "GET /a
  // HTTP/1.1" shows as "> GET" followed by the full address.
  std::vector<Text> shown = {"> " + Text(requestLine.substr(0, requestLine.find(' '))) + " " +
                             EscapeControls(AddressOf(url))};
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // The name is the text before the first colon, untrimmed, so the lists match it exactly except
    // for case.
    const std::string_view name = lines[i].substr(0, lines[i].find(':'));
    if (m_level >= 2 || SentMatters(name)) {
      shown.push_back(">   " + EscapeControls(MaskedHeaderLine(lines[i])));
    }
  }
  m_console.Lines(shown);
}

void CliTrace::Received(const Url& url, std::string_view head) {
  const std::vector<std::string_view> lines = HeadLines(head);
  if (lines.empty()) return;
  // The status line is shown whole, followed by the address it answers.
  std::vector<Text> shown = {"< " + EscapeControls(lines[0]) + "  " +
                             EscapeControls(AddressOf(url))};
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view name = lines[i].substr(0, lines[i].find(':'));
    if (m_level >= 2 || ReceivedMatters(name)) {
      shown.push_back("<   " + EscapeControls(MaskedHeaderLine(lines[i])));
    }
  }
  m_console.Lines(shown);
}

void CliTrace::Failed(const Url& url, FetchError error, const Text& detail) {
  // A refusing status shows on its response line already; a redirect is followed.
  if (error == FetchError::kHttpStatus) return;
  m_console.Line("* " + texts::TraceFailedText(EscapeControls(AddressOf(url)),
                                               texts::FetchErrorText(error, detail)));
}

void CliTrace::Connected(const Text& place, TraceProtocol protocol) {
  // The protocol is named from the enum: kHttp2 as HTTP/2, any other value as HTTP/1.1.
  m_console.Line(
      "* " + texts::TraceConnectedText(EscapeControls(place),
                                       protocol == TraceProtocol::kHttp2 ? "HTTP/2" : "HTTP/1.1"));
}

void CliTrace::Slowed(const Text& place, int allowed) {
  m_console.Line("* " + texts::TraceSlowedText(EscapeControls(place), allowed));
}

void CliTrace::GivenUp(const Text& place, FetchError why, int waitedSeconds) {
  m_console.Line("* " + texts::TraceGivenUpText(EscapeControls(place),
                                                texts::FetchErrorText(why, "", 0, waitedSeconds)));
}

}  // namespace bf
