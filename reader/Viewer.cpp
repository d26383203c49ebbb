/*
 * Builds the viewer page. MakeViewerHtml turns the book into one JSON object. FillTemplate then
 * copies kViewerPage, replacing each {{NAME}} marker: TITLE with the HTML-escaped title, BOOK with
 * the JSON, and names in kViewerTexts with their words. Text reaching JsonString or HtmlEscape is
 * first made well-formed by ValidUtf8.
 */
#include "reader/Viewer.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "base/Utf8.h"
#include "reader/ViewerTexts.h"

namespace bf::reader {

extern const char kViewerPage[];

namespace {

// The words of a slot: plain, or a script expression of the page number p.
Text SlotWords(const Phrase& phrase) {
  const std::string_view words = phrase.Get();
  // Only the first {} is replaced, and words without one go in as they are; "Page {} of" becomes
  // "Page " + p + " of", which the template's script must evaluate.
  const std::size_t mark = words.find("{}");
  if (mark == std::string_view::npos) return Text(words);
  Text expression;
  if (mark > 0) expression += JsonString(Text(words.substr(0, mark))) + " + ";
  expression += "p";
  if (mark + 2 < words.size()) expression += " + " + JsonString(Text(words.substr(mark + 2)));
  return expression;
}

// Fills the slots from positions in the template, so no value is searched for slots.
Text FillTemplate(const Text& title, const Text& book) {
  const std::string_view page = kViewerPage;
  Text out;
  out.reserve(page.size() + title.size() + book.size());
  std::size_t from = 0;
  // The search resumes in the template after each marker, so inserted text is never scanned for
  // markers.
  for (std::size_t open; (open = page.find("{{", from)) != std::string_view::npos;) {
    const std::size_t close = page.find("}}", open + 2);
    // An unclosed {{ ends the filling, and the rest is copied unchanged.
    if (close == std::string_view::npos) break;
    const std::string_view slot = page.substr(open + 2, close - open - 2);
    out.append(page.substr(from, open - from));
    from = close + 2;
    if (slot == "TITLE") {
      out += title;
    } else if (slot == "BOOK") {
      out += book;
    } else {
      bool known = false;
      for (const ViewerText& text : kViewerTexts) {
        if (slot == text.slot) {
          out += SlotWords(text.phrase);
          known = true;
        }
      }
      // An unknown slot name is copied back with its braces.
      if (!known) out.append(page.substr(open, from - open));
    }
  }
  out.append(page.substr(from));
  return out;
}

// Parts as {"t": title, "p": page number from 1, "c": [parts inside]}.
void AppendParts(Text& json, const std::vector<ReaderPart>& parts) {
  json += "[";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) json += ",\n";
    // Pages are counted from 0 but written from 1: a part at page 0 gets "p":1.
    json += "{\"t\":" + JsonString(parts[i].title) + ",\"p\":" + std::to_string(parts[i].page + 1);
    if (!parts[i].parts.empty()) {
      json += ",\"c\":";
      AppendParts(json, parts[i].parts);
    }
    json += "}";
  }
  json += "]";
}

// Only the fields given; "" when there is none.
Text AboutJson(const ReaderAbout& about) {
  // Keys come out in this fixed order; empty fields are skipped.
  const std::pair<const char*, const Text*> fields[] = {
      {"author", &about.author},       {"summary", &about.summary},
      {"language", &about.language},   {"statement", &about.statement},
      {"rights", &about.rights},       {"source", &about.source},
  };
  Text json;
  for (const auto& [name, value] : fields) {
    if (value->empty()) continue;
    json += json.empty() ? "{" : ",";
    json += "\"" + Text(name) + "\":" + JsonString(*value);
  }
  return json.empty() ? json : json + "}";
}

}  // namespace

Text ValidUtf8(const Text& text) {
  std::u32string decoded;
  // Well-formed text is returned as it is; otherwise each sequence is checked on its own.
  if (DecodeUtf8(text, decoded)) return text;
  Text out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The length comes from the lead byte; a stray byte gets 1 or fails its length, so "A\xFFB"
    // becomes A, the mark, then B.
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (i + len <= text.size() && DecodeUtf8(std::string_view(text).substr(i, len), decoded)) {
      out.append(text, i, len);
      i += len;
    } else {
      // Each byte that starts no well-formed sequence becomes one three-byte mark, and the walk
      // moves on by one byte.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

Text JsonString(const Text& utf8) {
  Text out = "\"";
  const Text text = ValidUtf8(utf8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    char buffer[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else if (c == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

Text HtmlEscape(const Text& text) {
  Text out;
  for (char c : ValidUtf8(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Text RelativeUrl(const Text& name) {
  static const char* hex = "0123456789ABCDEF";
  Text out;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    // Unreserved characters and '/' pass unchanged, so folders stay path steps; every other byte
    // is percent-encoded: "pages/a b.jpg" gives "pages/a%20b.jpg".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Text MakeViewerHtml(const Text& title, const std::vector<ViewerPage>& pages,
                    const ViewerReading& reading, const ViewerBookInfo& info) {
  Text json = "{\"title\":" + JsonString(title) + ",\"pages\":[";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) json += ",\n";
    // "n" keeps the name as text; "u" is the encoded link the page loads.
    json +=
        "{\"n\":" + JsonString(pages[i].name) + ",\"u\":" + JsonString(RelativeUrl(pages[i].name));
    // The missing flag and the label are written only when present, so an absent key means
    // neither.
    if (pages[i].missing) json += ",\"m\":1";
    if (!pages[i].label.empty()) json += ",\"l\":" + JsonString(pages[i].label);
    json += "}";
  }
  json += "]";
  if (reading.rightToLeft) json += ",\"rtl\":1";
  if (reading.onePage) json += ",\"onePage\":1";
  if (!info.contents.empty()) {
    json += ",\"contents\":";
    AppendParts(json, info.contents);
  }
  if (const Text about = AboutJson(info.about); !about.empty()) json += ",\"about\":" + about;
  json += "}";
  // The title goes in twice: HTML-escaped for the TITLE slot and as a JSON string inside BOOK.
  return FillTemplate(HtmlEscape(title), json);
}

}  // namespace bf::reader
