// Folder names from book titles and manifest addresses.

#include <algorithm>
#include <string>

#include "base/Utf8.h"
#include "book/IiifManifest.h"

namespace bf {

namespace {

// Matches Windows device names regardless of case.
bool IsDeviceName(std::string_view stem) {
  const Text lower = AsciiLowerCase(stem);
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul" || lower == "conin$" ||
      lower == "conout$") {
    return true;
  }
  // Only COM and LPT take a number. That number is one digit or one of the listed sequences, so
  // "lpt9" matches and "com10" does not.
  if (lower.rfind("com", 0) != 0 && lower.rfind("lpt", 0) != 0) return false;
  const std::string_view number = std::string_view(lower).substr(3);
  // Windows counts COM0 and the superscript digits (¹ ² ³) as well.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Trailing dots and spaces go (Windows drops them), and white space around the name.
void TrimEnds(Text& name) {
  // Repeats until nothing changes, because removing dots can expose spaces and trimming spaces can
  // expose dots. For example, "name . " becomes "name".
  for (;;) {
    Text trimmed = TrimSpaceAndFormat(name);
    while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) trimmed.pop_back();
    if (trimmed == name) return;
    name = std::move(trimmed);
  }
}

// "con.txt" is the device as well: what comes before the first dot decides.
void AvoidDeviceName(Text& name) {
  // The stem ends at the first dot, ignoring its trailing spaces. The underscore goes right after
  // the stem, so "con.txt" becomes "con_.txt".
  const std::size_t stemEnd = name.find('.');
  std::size_t stemLength = std::min(stemEnd, name.size());
  while (stemLength > 0 && name[stemLength - 1] == ' ') --stemLength;
  if (IsDeviceName(std::string_view(name).substr(0, stemLength))) name.insert(stemLength, "_");
}

// At most `codePoints` and `bytes`, cut between UTF-8 sequences.
void CutName(Text& name, std::size_t codePoints, std::size_t bytes) {
  std::size_t end = 0, count = 0;
  while (end < name.size() && count < codePoints) {
    // An invalid lead byte still advances one byte, so the loop always moves forward.
    const std::size_t next =
        end + std::max<std::size_t>(1, Utf8SequenceLength(static_cast<unsigned char>(name[end])));
    if (next > bytes) break;
    end = next;
    ++count;
  }
  // The min guards against a last sequence whose stated length runs past the end.
  name.resize(std::min(end, name.size()));
}

// Cut, trimmed, and no device name, whatever the cut left.
void Finish(Text& name, std::size_t codePoints, std::size_t bytes) {
  TrimEnds(name);
  // Inserting "_" may push the name past its limits, and cutting may leave trailing dots or a
  // device name, so the three steps repeat. They stop as soon as a round changes nothing, after at
  // most three rounds.
  for (int round = 0; round < 3; ++round) {
    AvoidDeviceName(name);
    const Text before = name;
    CutName(name, codePoints, bytes);
    TrimEnds(name);
    if (name == before) return;
  }
}

Text SafeFolderName(std::string_view text) {
  Text name;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = Utf8SequenceLength(static_cast<unsigned char>(text[at]));
    std::u32string decoded;
    // Each byte of a malformed or truncated sequence becomes its own '_'.
    if (length == 0 || at + length > text.size() || !DecodeUtf8(text.substr(at, length), decoded) ||
        decoded.size() != 1) {
      name += '_';
      ++at;
      continue;
    }
    const char32_t c = decoded[0];
    // Control characters and characters Windows forbids in names become '_', so "a/b:c" becomes
    // "a_b_c".
    if (IsControlCodePoint(c) ||
        (c < 0x80 &&
         std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos)) {
      name += '_';
    } else {
      name.append(text.substr(at, length));
    }
    at += length;
  }
  Finish(name, kFolderNameCodePoints, kFolderNameBytes);
  return name;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = AsciiLower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// %XX decoded, unless that gives no well-formed UTF-8.
Text PercentDecoded(const Text& text) {
  Text out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      // For example, "%20" becomes a space. The check requires two hex digits after '%'.
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  // If the decoded bytes are not valid UTF-8, the text is returned undecoded as a whole.
  return IsValidUtf8(out) ? out : text;
}

// Compares ignoring case, so `suffix` must be given in lower case.
bool EndsWithLower(const Text& text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (AsciiLower(text[text.size() - suffix.size() + i]) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

Text IiifFolderName(const Text& title, const Text& fallback) {
  Text name = SafeFolderName(title);
  if (name.empty()) name = SafeFolderName(fallback);
  // The title comes first, then the fallback, and "book" when both clean to nothing.
  return name.empty() ? Text("book") : name;
}

Text NumberedPageName(std::size_t number, std::size_t count, const Text& extension) {
  // Pads to at least four digits, or more for a larger count. For example, page 7 of 120 gives
  // "pages/0007.jpg", and of 12345 gives "pages/00007.jpg".
  const std::size_t digits = std::max<std::size_t>(4, std::to_string(count).size());
  Text numeral = std::to_string(number);
  numeral.insert(0, digits - numeral.size(), '0');
  return "pages/" + numeral + "." + extension;
}

Text NumberedFolderName(const Text& name, int number) {
  const Text suffix = " (" + std::to_string(number) + ")";
  Text stem = name;
  // The stem is cut to leave room for the suffix, so "Atlas" with 2 gives "Atlas (2)" within the
  // same limits.
  Finish(stem, kFolderNameCodePoints - suffix.size(), kFolderNameBytes - suffix.size());
  return stem + suffix;
}

Text IiifFallbackName(const Text& manifestUrl) {
  Text url = manifestUrl.substr(0, manifestUrl.find_first_of("?#"));
  Text host;
  const std::size_t scheme = url.find("://");
  if (scheme != Text::npos) {
    const std::size_t pathStart = url.find('/', scheme + 3);
    host = url.substr(scheme + 3, pathStart == Text::npos ? Text::npos : pathStart - scheme - 3);
    // Any user part before '@' is dropped from the host.
    host = host.substr(host.find('@') == Text::npos ? 0 : host.find('@') + 1);
    url = pathStart == Text::npos ? Text() : url.substr(pathStart);
  }
  std::vector<Text> segments;
  for (const Text& segment : SplitText(url, '/')) {
    if (!segment.empty()) segments.push_back(segment);
  }
  // An address with no path segments is named by its host.
  if (segments.empty()) return host;
  Text name = segments.back();
  const Text lower = AsciiLowerCase(name);
  if (segments.size() >= 2 &&
      (lower == "manifest" || lower == "manifest.json" || lower == "manifest.jsonld")) {
    name = segments[segments.size() - 2];
  }
  for (std::string_view suffix : {".jsonld", ".json"}) {
    // The suffix is removed only when something is left, so ".json" alone stays as it is.
    if (EndsWithLower(name, suffix) && name.size() > suffix.size()) {
      name.resize(name.size() - suffix.size());
      break;
    }
  }
  return PercentDecoded(name);
}

}  // namespace bf
