/*
 * Reads JavaScript source as data with a cursor, Reader, that walks a string_view from an offset
 * and builds Json values without running anything. Value picks Object, Array, String, Number or a
 * keyword from the first character. Member wraps it so that anything that is not a literal is
 * passed over by SkipExpression to the next comma or closer and stored as null. Each Reader counts
 * its values in m_values and checks nesting depth, so kMaxDepth and kMaxValues bound the work.
 * ReadLiteral reads one value, and Assignments scans a whole script for "target = literal" and
 * reads each right-hand side through ReadLiteral.
 */
#include "book/JsLiteral.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/Utf8.h"

namespace bf::js {

namespace {

// Bytes 0x80 and above count as identifier bytes, so any UTF-8 sequence passes as part of a name
// without being decoded.
bool IsIdentifierStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}
bool IsIdentifierPart(unsigned char c) { return IsIdentifierStart(c) || (c >= '0' && c <= '9'); }

// Returns -1 for a non-digit, so callers test for failure with a sign check.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every method moves m_at past what it consumed and may leave it anywhere on failure, so callers
// that retry (Member, Assignments) save and restore the position themselves.
class Reader {
 public:
  Reader(std::string_view text, std::size_t at) : m_text(text), m_at(at) {}

  std::size_t At() const { return m_at; }

  // White space (a byte-order mark, no-break and line separators too) and comments.
  void SkipSpace() {
    while (m_at < m_text.size()) {
      const std::string_view rest = m_text.substr(m_at);
      const char c = rest[0];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        ++m_at;
      } else if (rest.rfind("\xEF\xBB\xBF", 0) == 0 || rest.rfind("\xE2\x80\xA8", 0) == 0 ||
                 rest.rfind("\xE2\x80\xA9", 0) == 0) {
        // Multi-byte white space is matched as whole byte sequences and passed over by its full
        // length: three bytes here, two in the next branch.
        m_at += 3;
      } else if (rest.rfind("\xC2\xA0", 0) == 0) {
        m_at += 2;
      } else if (rest.rfind("//", 0) == 0) {
        // A line comment ends after its newline, or at the end of the text when there is none.
        const std::size_t end = m_text.find('\n', m_at);
        m_at = end == std::string_view::npos ? m_text.size() : end + 1;
      } else if (rest.rfind("/*", 0) == 0) {
        const std::size_t end = m_text.find("*/", m_at + 2);
        m_at = end == std::string_view::npos ? m_text.size() : end + 2;
      } else {
        return;
      }
    }
  }

  // Returns '\0' at the end of the text, which matches none of the characters callers test for, so
  // they need no bounds check.
  char Peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }

  std::optional<Json> Value(int depth) {
    // The count grows on every call, including for values that are later rejected, so failed reads
    // also use up the budget.
    if (depth > kMaxDepth || ++m_values > kMaxValues) return std::nullopt;
    SkipSpace();
    const char c = Peek();
    if (c == '{') return Object(depth);
    if (c == '[') return Array(depth);
    if (c == '"' || c == '\'' || c == '`') {
      std::optional<Text> text = String();
      if (!text) return std::nullopt;
      return Json(std::move(*text));
    }
    // A leading '+' or '.' also goes to Number, so "+1" and ".5" read as numbers.
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') return Number();
    if (IsIdentifierStart(static_cast<unsigned char>(c))) {
      const Text word = Identifier();
      if (word == "true") return Json(true);
      if (word == "false") return Json(false);
      // These words have no JSON value and become null. Any other name fails here with m_at
      // already moved past it, and Member rewinds.
      if (word == "null" || word == "undefined" || word == "NaN" || word == "Infinity") {
        return Json(nullptr);
      }
    }
    return std::nullopt;
  }

  // A value as a member or item holds it: what cannot be read as a literal is passed over to
  // the next separator, and counts as null.
  std::optional<Json> Member(int depth) {
    // A value counts only when a separator or closer follows it. For "1 + 2", the 1 is read, '+'
    // follows, and the whole expression is rewound and passed over as null.
    const std::size_t start = m_at;
    if (std::optional<Json> value = Value(depth)) {
      SkipSpace();
      const char next = Peek();
      if (next == ',' || next == '}' || next == ']') return value;
    }
    // Going past the depth or the value count fails the whole read instead of becoming null.
    if (m_values > kMaxValues || depth > kMaxDepth) return std::nullopt;
    m_at = start;
    if (!SkipExpression()) return std::nullopt;
    return Json(nullptr);
  }

  // Returns empty text when the current byte cannot be part of a name, so callers check
  // IsIdentifierStart first.
  Text Identifier() {
    const std::size_t start = m_at;
    while (m_at < m_text.size() && IsIdentifierPart(static_cast<unsigned char>(m_text[m_at]))) {
      ++m_at;
    }
    return Text(m_text.substr(start, m_at - start));
  }

  // Starts on the opening quote, which also serves as the closer, and ends after the closing
  // quote. Returns nothing when the text ends first, when a non-template string holds a raw line
  // break, or when a template has a substitution.
  std::optional<Text> String() {
    const char quote = m_text[m_at++];
    Text out;
    while (m_at < m_text.size()) {
      const char c = m_text[m_at++];
      if (c == quote) return out;
      if (quote == '`' && c == '$' && Peek() == '{') return std::nullopt;  // not a constant
      if ((c == '\n' || c == '\r') && quote != '`') return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (m_at >= m_text.size()) return std::nullopt;
      const char e = m_text[m_at++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        // Appends a NUL byte; a digit after it stays a separate character, so "\01" gives NUL then
        // '1'.
        case '0': out += '\0'; break;
        // A backslash before a line break continues the line: the break is dropped, with CR LF
        // counted as one break.
        case '\r':
          if (Peek() == '\n') ++m_at;
          break;
        case '\n':
          break;  // a line continued
        case 'x': {
          // Both digits are checked to be in range before either is read, so "\x4" at the end of
          // the text fails. The value, from 0 to 255, goes to AppendUtf8 as a code point, not as a
          // raw byte.
          const int high = m_at + 1 < m_text.size() ? HexDigit(m_text[m_at]) : -1;
          const int low = high >= 0 ? HexDigit(m_text[m_at + 1]) : -1;
          if (low < 0) return std::nullopt;
          m_at += 2;
          AppendUtf8(out, static_cast<std::uint32_t>(high * 16 + low));
          break;
        }
        case 'u': {
          const std::optional<std::uint32_t> unit = CodeUnit();
          if (!unit) return std::nullopt;
          std::uint32_t point = *unit;
          if (point >= 0xD800 && point <= 0xDBFF && m_text.substr(m_at, 2) == "\\u") {
            const std::size_t before = m_at;
            m_at += 2;
            const std::optional<std::uint32_t> low = CodeUnit();
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
              point = 0x10000 + ((point - 0xD800) << 10) + (*low - 0xDC00);
            } else {
              m_at = before;
            }
          }
          AppendUtf8(out, point);  // a lone surrogate becomes U+FFFD
          break;
        }
        default:
          out += e;
      }
    }
    // The text ended before the closing quote.
    return std::nullopt;
  }

 private:
  // Four hex digits, or "{" digits "}".
  std::optional<std::uint32_t> CodeUnit() {
    // The braced form takes at most seven digits; with an eighth, Peek is not on '}' and the read
    // fails. Values above 0x10FFFF become 0xFFFD.
    std::uint32_t value = 0;
    if (Peek() == '{') {
      ++m_at;
      int digits = 0;
      while (m_at < m_text.size() && HexDigit(m_text[m_at]) >= 0 && digits < 7) {
        value = value * 16 + static_cast<std::uint32_t>(HexDigit(m_text[m_at++]));
        ++digits;
      }
      if (digits == 0 || Peek() != '}') return std::nullopt;
      ++m_at;
      return value > 0x10FFFF ? 0xFFFD : value;
    }
    for (int i = 0; i < 4; ++i) {
      if (m_at >= m_text.size() || HexDigit(m_text[m_at]) < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(HexDigit(m_text[m_at++]));
    }
    return value;
  }

  // Reads an optional sign, then a hex number, Infinity or a decimal run. The sign stays in the
  // text handed to strtoll or strtod.
  std::optional<Json> Number() {
    const std::size_t start = m_at;
    bool negative = false;
    if (Peek() == '-' || Peek() == '+') negative = m_text[m_at++] == '-';
    if (m_text.substr(m_at, 2) == "0x" || m_text.substr(m_at, 2) == "0X") {
      m_at += 2;
      std::uint64_t value = 0;
      int digits = 0;
      while (m_at < m_text.size() && HexDigit(m_text[m_at]) >= 0) {
        // At most 15 hex digits keeps the value below 2^60, so the cast to int64 keeps its sign.
        if (++digits > 15) return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(HexDigit(m_text[m_at++]));
      }
      if (digits == 0) return std::nullopt;
      const auto signedValue = static_cast<std::int64_t>(value);
      return Json(negative ? -signedValue : signedValue);
    }
    if (m_text.substr(m_at, 8) == "Infinity") {
      m_at += 8;
      // A signed Infinity reads as null, like the bare word.
      return Json(nullptr);
    }
    bool fraction = false;
    std::size_t digits = 0;
    // The run takes digits, '.', 'e', 'E' and a sign right after an exponent mark; any non-digit
    // in it marks a fraction. The run's shape is checked only through strtod's end pointer below,
    // so "1.2.3" fails.
    while (m_at < m_text.size()) {
      const char c = m_text[m_at];
      if (c >= '0' && c <= '9') {
        ++digits;
      } else if (c == '.' || c == 'e' || c == 'E' ||
                 ((c == '+' || c == '-') && (m_text[m_at - 1] == 'e' || m_text[m_at - 1] == 'E'))) {
        fraction = true;
      } else {
        break;
      }
      ++m_at;
    }
    if (digits == 0) return std::nullopt;
    const std::string number(m_text.substr(start, m_at - start));
    char* end = nullptr;
    // Eighteen digits always fit in int64, so strtoll needs no range check. Longer integers go
    // through strtod as doubles.
    if (!fraction && digits <= 18) {
      return Json(static_cast<std::int64_t>(std::strtoll(number.c_str(), &end, 10)));
    }
    const double value = std::strtod(number.c_str(), &end);
    // Values that overflow, such as "1e999", are refused.
    if (end != number.c_str() + number.size() || !std::isfinite(value)) return std::nullopt;
    return Json(value);
  }

  // Keys may be quoted, bare names or numbers, and a back-quoted key fails. A numeric key is
  // stored as the number's JSON text, so "010" becomes "10".
  std::optional<Json> Object(int depth) {
    ++m_at;
    Json object = Json::object();
    for (;;) {
      SkipSpace();
      if (Peek() == '}') {
        ++m_at;
        return object;
      }
      Text key;
      const char c = Peek();
      if (c == '"' || c == '\'') {
        std::optional<Text> text = String();
        if (!text) return std::nullopt;
        key = std::move(*text);
      } else if (IsIdentifierStart(static_cast<unsigned char>(c))) {
        key = Identifier();
      } else if (c >= '0' && c <= '9') {
        const std::optional<Json> number = Number();
        if (!number) return std::nullopt;
        key = number->dump();
      } else if (c == '[' || c == '.') {
        // A computed key or a spread: nothing to keep.
        if (!SkipExpression()) return std::nullopt;
        if (!Separator('}')) return std::nullopt;
        continue;
      } else {
        return std::nullopt;
      }
      SkipSpace();
      if (Peek() == ':') {
        ++m_at;
        std::optional<Json> value = Member(depth + 1);
        if (!value) return std::nullopt;
        // A repeated key overwrites the earlier value.
        object[key] = std::move(*value);
      } else if (Peek() == ',' || Peek() == '}') {
        object[key] = nullptr;  // shorthand: the name's value is not known here
      } else {
        // A method: passed over.
        if (!SkipExpression()) return std::nullopt;
      }
      // Separator leaves the '}' in place for the top of the loop to consume.
      if (!Separator('}')) return std::nullopt;
    }
  }

  std::optional<Json> Array(int depth) {
    ++m_at;
    Json array = Json::array();
    for (;;) {
      SkipSpace();
      if (Peek() == ']') {
        ++m_at;
        return array;
      }
      // A comma with no item before it is a hole stored as null, so [1,,2] gives [1,null,2]. A
      // trailing comma, as in [1,], adds nothing because Separator already consumed it.
      if (Peek() == ',') {
        ++m_at;
        array.push_back(nullptr);  // a hole
        continue;
      }
      std::optional<Json> value = Member(depth + 1);
      if (!value) return std::nullopt;
      array.push_back(std::move(*value));
      if (!Separator(']')) return std::nullopt;
    }
  }

  // After a member: a comma, or the closer (left for the caller).
  bool Separator(char closer) {
    // Any other character returns false, and the whole container fails.
    SkipSpace();
    if (Peek() == ',') {
      ++m_at;
      return true;
    }
    return Peek() == closer;
  }

  // To the next comma or closer outside any bracket, string or comment.
  bool SkipExpression() {
    // nesting counts open brackets of every kind without checking that each closer matches its
    // opener.
    int nesting = 0;
    while (m_at < m_text.size()) {
      SkipSpace();
      if (m_at >= m_text.size()) break;
      const char c = m_text[m_at];
      if (c == '"' || c == '\'' || c == '`') {
        const std::size_t start = m_at;
        if (!String()) {
          // A template with substitutions, or a broken string: to its closing quote.
          const std::size_t end = m_text.find(c, start + 1);
          if (end == std::string_view::npos) return false;
          m_at = end + 1;
        }
        continue;
      }
      if (c == '(' || c == '[' || c == '{') {
        if (++nesting > kMaxDepth) return false;
      } else if (c == ')' || c == ']' || c == '}') {
        // An unmatched ')' fails. An unmatched ']' or '}' ends the expression successfully and
        // stays unconsumed for the container's Separator.
        if (nesting == 0) return c != ')';
        --nesting;
      } else if (c == ',' && nesting == 0) {
        return true;
      } else if (c == ';' && nesting == 0) {
        return false;
      }
      ++m_at;
    }
    // Reaching the end of the text without a separator fails.
    return false;
  }

  std::string_view m_text;
  std::size_t m_at;
  // Counts every Value call of this Reader, nested ones included, against kMaxValues.
  std::size_t m_values = 0;
};

}  // namespace

// at moves only on success; after a failure the caller's position is unchanged.
std::optional<Json> ReadLiteral(std::string_view script, std::size_t& at) {
  Reader reader(script, at);
  std::optional<Json> value = reader.Value(0);
  if (value) at = reader.At();
  return value;
}

// Scans byte by byte for a name at the start of a word and passes over strings whole. When a name
// or dotted chain is followed by a single '=', the literal after it is read and the scan goes on
// past it.
std::vector<Assignment> Assignments(std::string_view script) {
  std::vector<Assignment> out;
  std::size_t values = 0;
  Reader reader(script, 0);
  std::size_t at = 0;
  while (at < script.size()) {
    // A fresh Reader each round resets its own value count, so the script-wide count is kept in
    // `values` instead.
    reader = Reader(script, at);
    reader.SkipSpace();
    at = reader.At();
    if (at >= script.size()) break;
    const char c = script[at];
    if (c == '"' || c == '\'' || c == '`') {
      if (!reader.String()) {
        const std::size_t end = script.find(c, at + 1);
        at = end == std::string_view::npos ? script.size() : end + 1;
      } else {
        at = reader.At();
      }
      continue;
    }
    // A name starts only where the previous byte is neither a name byte nor '.', so the "b" in
    // "ab" or "a.b" is not taken as a new start.
    if (!IsIdentifierStart(static_cast<unsigned char>(c)) ||
        (at > 0 && (IsIdentifierPart(static_cast<unsigned char>(script[at - 1])) ||
                    script[at - 1] == '.'))) {
      ++at;
      continue;
    }
    // A name, or a chain of them: "a.b.c".
    Text target = reader.Identifier();
    // Each '.' must be followed by a name start, so "a.0" or a trailing "a." ends the chain at
    // "a".
    while (reader.Peek() == '.' && reader.At() + 1 < script.size() &&
           IsIdentifierStart(static_cast<unsigned char>(script[reader.At() + 1]))) {
      Reader next(script, reader.At() + 1);
      target += "." + next.Identifier();
      reader = Reader(script, next.At());
    }
    at = reader.At();
    // A declaration keyword is consumed alone, and the next round finds the declared name and its
    // '='.
    if (target == "var" || target == "let" || target == "const") continue;
    reader.SkipSpace();
    const std::size_t equals = reader.At();
    // "==", "===" and "=>" are not assignments. Compound forms such as "+=" stop at their operator
    // and are passed over as well.
    if (equals >= script.size() || script[equals] != '=' ||
        (equals + 1 < script.size() && (script[equals + 1] == '=' || script[equals + 1] == '>'))) {
      continue;
    }
    std::size_t valueAt = equals + 1;
    std::optional<Json> value = ReadLiteral(script, valueAt);
    if (!value) {
      // The scan goes on right after '=', so for "a = b = 1" the non-literal "b" is passed over
      // and "b = 1" is still recorded.
      at = equals + 1;
      continue;
    }
    // A container adds its top-level member count plus one, so [1,2,3] adds 4. Past kMaxValues the
    // scan stops and keeps what it has found so far.
    values += value->is_structured() ? value->size() + 1 : 1;
    if (values > kMaxValues) break;
    // Prefixes are removed in this order, each at most once: "window.self.x" becomes "x", but
    // "self.window.x" becomes "window.x".
    for (const char* owner : {"window.", "self.", "this.", "globalThis."}) {
      if (target.rfind(owner, 0) == 0) target.erase(0, std::char_traits<char>::length(owner));
    }
    out.push_back({std::move(target), std::move(*value)});
    // The scan goes on after the literal, so names inside it are not read again.
    at = valueAt;
  }
  return out;
}

}  // namespace bf::js
