// The book's title from its start page.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/Charset.h"
#include "reader/Reader.h"
#include "base/Utf8.h"

namespace bf {


namespace {

// Lowers only ASCII letters, so bytes of multibyte UTF-8, GBK or Big5 text pass through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text side is lowered, so word must already be lowercase: "TiTle" matches "title", but
// the word "Title" never matches anything.
bool StartsWithCI(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (Lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

std::size_t FindCI(std::string_view text, std::string_view word, std::size_t from) {
  for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
    if (StartsWithCI(text, i, word)) return i;
  }
  return std::string_view::npos;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The next "<name" tag at or after from, outside comments.
std::size_t FindTag(std::string_view doc, std::string_view name, std::size_t from) {
  // The search ends at the first '<' left unscanned; an unterminated comment ends it with npos, so
  // later tags count as absent.
  for (std::size_t i = doc.find('<', from); i != std::string_view::npos; i = doc.find('<', i + 1)) {
    if (doc.compare(i, 4, "<!--") == 0) {
      const std::size_t end = doc.find("-->", i + 4);
      if (end == std::string_view::npos) return std::string_view::npos;
      // i lands on the closing '>' of "-->", and the next find starts just past it.
      i = end + 2;
      continue;
    }
    // The name must end there: "<title>" or "<title id=x>" match, "<titlex>" does not.
    const std::size_t after = i + 1 + name.size();
    if (StartsWithCI(doc, i + 1, name) &&
        (after == doc.size() || IsSpace(doc[after]) || doc[after] == '>' || doc[after] == '/')) {
      return i;
    }
  }
  return std::string_view::npos;
}

std::optional<Charset> CharsetNamed(std::string_view name) {
  Text n;
  for (char c : name) n += Lower(c);
  if (n == "utf-8" || n == "utf8") return Charset::Utf8;
  if (n == "gbk" || n == "gb2312" || n == "gb18030" || n == "x-gbk" || n == "cp936" ||
      n == "windows-936" || n == "euc-cn" || n == "gb_2312-80" || n == "csgb2312") {
    return Charset::Gbk;
  }
  if (n == "big5" || n == "big5-hkscs" || n == "x-x-big5" || n == "cp950" || n == "csbig5") {
    return Charset::Big5;
  }
  return std::nullopt;
}

// The first <meta> that names a charset, either as charset="..." or inside a content type.
std::optional<Charset> DeclaredCharset(std::string_view doc) {
  for (std::size_t at = FindTag(doc, "meta", 0); at != std::string_view::npos;
       at = FindTag(doc, "meta", at + 1)) {
    const std::size_t end = doc.find('>', at);
    // The view runs from '<' up to but excluding '>', so the value scan below stops at the tag's
    // end.
    const std::string_view tag = doc.substr(at, end == std::string_view::npos ? doc.npos : end - at);
    for (std::size_t k = FindCI(tag, "charset", 0); k != std::string_view::npos;
         k = FindCI(tag, "charset", k + 1)) {
      std::size_t p = k + 7;
      while (p < tag.size() && IsSpace(tag[p])) ++p;
      // A "charset" not followed by '=' (after optional spaces) is skipped, and the search goes on
      // within the same tag.
      if (p >= tag.size() || tag[p] != '=') continue;
      ++p;
      while (p < tag.size() && (IsSpace(tag[p]) || tag[p] == '"' || tag[p] == '\'')) ++p;
      std::size_t q = p;
      // For content="text/html; charset=gbk" the value starts after '=' and stops at the closing
      // quote, giving "gbk". An unknown name goes on to the next occurrence, then the next <meta>.
      while (q < tag.size() && !IsSpace(tag[q]) && tag[q] != '"' && tag[q] != '\'' &&
             tag[q] != ';' && tag[q] != '/' && tag[q] != '>') {
        ++q;
      }
      if (auto charset = CharsetNamed(tag.substr(p, q - p))) return charset;
    }
  }
  return std::nullopt;
}

// Character references that browsers map from the C1 range to Windows-1252.
constexpr std::uint16_t kC1Map[32] = {
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

struct Named {
  std::string_view name;
  std::uint32_t codePoint;
};
constexpr Named kNamed[] = {
    {"amp", '&'},        {"lt", '<'},          {"gt", '>'},         {"quot", '"'},
    {"apos", '\''},      {"nbsp", 0xA0},       {"copy", 0xA9},      {"reg", 0xAE},
    {"trade", 0x2122},   {"middot", 0xB7},     {"hellip", 0x2026},  {"mdash", 0x2014},
    {"ndash", 0x2013},   {"lsquo", 0x2018},    {"rsquo", 0x2019},   {"ldquo", 0x201C},
    {"rdquo", 0x201D},   {"laquo", 0xAB},      {"raquo", 0xBB},     {"times", 0xD7},
    {"bull", 0x2022},    {"ensp", 0x2002},     {"emsp", 0x2003},    {"thinsp", 0x2009},
    {"deg", 0xB0},       {"sect", 0xA7},       {"para", 0xB6},      {"yen", 0xA5},
};

Text DecodeReferences(std::string_view text) {
  Text out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    if (i + 2 < text.size() && text[i + 1] == '#') {
      const bool hex = Lower(text[i + 2]) == 'x';
      std::size_t p = i + (hex ? 3 : 2);
      std::uint64_t value = 0;
      const std::size_t start = p;
      for (; p < text.size(); ++p) {
        const char c = Lower(text[p]);
        int digit = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) break;
        // Clamping at 0x110000 keeps long digit runs from overflowing; "&#99999999" stays 0x110000
        // and becomes 0xFFFD below.
        value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + digit, 0x110000);
      }
      if (p > start) {
        if (value == 0 || value > 0x10FFFF) value = 0xFFFD;
        // References into 0x80-0x9F are taken from the table instead, indexed by value - 0x80.
        if (value >= 0x80 && value <= 0x9F) value = kC1Map[value - 0x80];
        AppendUtf8(out, static_cast<std::uint32_t>(value));
        // With a ';' i stops on it; without one, i = p - 1 so the loop's ++i resumes at the first
        // non-digit. "&#65x" yields "Ax".
        i = p < text.size() && text[p] == ';' ? p : p - 1;
        continue;
      }
    } else {
      const std::size_t semi = text.find(';', i + 1);
      bool done = false;
      for (const Named& n : kNamed) {
        // The first name that prefixes the text decides, whether or not it is then decoded; the
        // loop breaks after it.
        if (text.compare(i + 1, n.name.size(), n.name) != 0) continue;
        const std::size_t end = i + 1 + n.name.size();
        // Old pages leave the semicolon off the five everyday names.
        const bool legacy = n.codePoint < 0x80 || n.codePoint == 0xA0;
        if (end < text.size() && text[end] == ';') {
          AppendUtf8(out, n.codePoint);
          i = end;
          done = true;
        } else if (legacy && n.name != "apos" && (semi == std::string_view::npos || semi != end)) {
          AppendUtf8(out, n.codePoint);
          i = end - 1;
          done = true;
        }
        break;
      }
      if (done) continue;
    }
    // Any '&' not decoded, including "&#;" with no digits, is kept, and the text after it is
    // copied as is.
    out += '&';
  }
  return out;
}

// Runs of white space (no-break spaces included) become one space; none at the ends.
Text CollapseSpace(std::string_view text) {
  Text out;
  bool pendingSpace = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool nbsp = c == 0xC2 && i + 1 < text.size() &&
                      static_cast<unsigned char>(text[i + 1]) == 0xA0;
    if (IsSpace(static_cast<char>(c)) || nbsp || c == '\v') {
      // Set only once something has been written, so leading space is dropped; trailing space is
      // dropped because the pending space is written only before a later character.
      pendingSpace = !out.empty();
      if (nbsp) ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) continue;  // control characters never belong in a title
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

Text BookTitleFromStartPage(const Bytes& html) {
  std::string_view doc(reinterpret_cast<const char*>(html.data()), html.size());
  std::optional<Charset> charset;
  // A leading three-byte mark fixes the charset as UTF-8 and is removed, so meta declarations are
  // not consulted.
  if (doc.substr(0, 3) == "\xEF\xBB\xBF") {
    doc.remove_prefix(3);
    charset = Charset::Utf8;
  }
  const std::size_t open = FindTag(doc, "title", 0);
  if (open == std::string_view::npos) return {};
  const std::size_t openEnd = doc.find('>', open);
  if (openEnd == std::string_view::npos) return {};
  // Without a closing tag the title runs to the end of the page; close is never before openEnd +
  // 1, so the length cannot wrap.
  std::size_t close = FindCI(doc, "</title", openEnd + 1);
  if (close == std::string_view::npos) close = doc.size();
  const std::string_view raw = doc.substr(openEnd + 1, close - openEnd - 1);

  // Charset is chosen in order: the mark, the first usable <meta> anywhere in the page, then UTF-8
  // if the whole page is valid UTF-8, else Gbk.
  if (!charset) charset = DeclaredCharset(doc);
  if (!charset) charset = IsValidUtf8(doc) ? Charset::Utf8 : Charset::Gbk;
  // Only the title's bytes are converted; references are decoded afterwards so their code points
  // are appended to text already in UTF-8.
  Text decoded = ConvertToUtf8(raw, *charset);
  if (*charset == Charset::Utf8 && !IsValidUtf8(decoded)) {
    // A page that says UTF-8 but is not: keep what decodes, mark the rest.
    std::u32string ignored;
    Text repaired;
    for (std::size_t i = 0; i < decoded.size();) {
      std::size_t len = 1;
      const auto b = static_cast<unsigned char>(decoded[i]);
      // The slice length comes from the lead byte alone; a slice that DecodeUtf8 rejects yields
      // one replacement mark and a step of a single byte, so the next byte is tried as a new lead.
      if (b >= 0xF0) len = 4;
      else if (b >= 0xE0) len = 3;
      else if (b >= 0xC0) len = 2;
      if (DecodeUtf8(std::string_view(decoded).substr(i, len), ignored)) {
        repaired.append(decoded, i, len);
        i += len;
      } else {
        repaired += "\xEF\xBF\xBD";
        ++i;
      }
    }
    decoded = repaired;
  }
  return CollapseSpace(DecodeReferences(decoded));
}

}  // namespace bf
