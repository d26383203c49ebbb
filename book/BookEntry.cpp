/*
 * Works out where a book's manifest is, first from an address alone and then from the page fetched
 * there. EntryOf tries the address's shapes in turn: a IIIF address, an archive.org details item
 * mapped to its IIIF manifest, a manifest named in the query (as an address or as a base64 content
 * state), and a flipbook start page that PlanBook accepts. ReadEntryPage sorts fetched bytes into
 * image, JSON, other or HTML. For HTML it walks the tags with a small tag reader, gathering the
 * title, a password field, config scripts and manifest candidates from links, attributes and
 * inline script configuration. It then resolves each candidate against the page's base and drops
 * duplicate URLs.
 */
#include "book/BookEntry.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "base/Utf8.h"
#include "book/BookPlan.h"
#include "book/FileChecks.h"
#include "book/IiifLayout.h"
#include "book/JsonWalker.h"
#include "http/Url.h"

namespace bf {

namespace {

// Upper bound on an iiif-content value before base64 decoding is tried; ManifestInQuery passes
// over longer values.
constexpr std::size_t kMaxContentStateBytes = 64 * 1024;

// Gives the digit value of a hex character in either case, or -1, which callers use to reject a
// sequence.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = AsciiLower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Only a '%' with two hex digits after it is decoded: "%4G" keeps all three characters. Decoded
// bytes are not scanned again, so "%2B" gives '+' even when plusIsSpace turns a bare '+' into a
// space.
Text PercentDecoded(std::string_view text, bool plusIsSpace) {
  Text out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += plusIsSpace && text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// The path of an address, without its query and fragment; empty when it has none.
Text PathOf(const Text& address) {
  const std::size_t scheme = address.find("://");
  if (scheme == Text::npos) return {};
  const std::size_t start = address.find('/', scheme + 3);
  if (start == Text::npos) return "/";
  const std::size_t end = address.find_first_of("?#", start);
  return address.substr(start, end == Text::npos ? Text::npos : end - start);
}

// A web scheme alone is not enough; the whole address must also parse.
bool IsWebAddress(const Text& url) { return HasWebScheme(url) && ParseUrl(url).has_value(); }

// base64url (or plain base64), padding optional.
std::optional<Text> Base64Decoded(std::string_view text) {
  // Six bits per character build up in buffer, and a byte is emitted each time eight or more are
  // held. Fewer than eight bits left at the end are dropped, which is why padding is optional.
  Text out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    if (c >= '0' && c <= '9') value = c - '0' + 52;
    if (c == '-' || c == '+') value = 62;
    if (c == '_' || c == '/') value = 63;
    // '=' ends the text; nothing after it is read.
    if (c == '=') break;
    // Any other character, white space included, makes the whole text undecodable.
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// The id of the first Manifest a content state names: the state itself, its target, or what
// the target is part of.
Text ManifestOfContentState(const Json& value, int depth = 0) {
  // Past a depth of 8 nothing is found, so deeply nested state cannot recurse without bound.
  if (depth > 8) return {};
  if (value.is_array()) {
    // In an array, the first item that yields an id wins.
    for (const Json& item : value) {
      if (Text found = ManifestOfContentState(item, depth + 1); !found.empty()) return found;
    }
    return {};
  }
  if (!value.is_object()) return {};
  const auto text = [&](const char* key) {
    const auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<Text>() : Text();
  };
  // The JSON-LD keys @type and @id are used only when the plain keys are missing or not strings.
  const Text type = text("type").empty() ? text("@type") : text("type");
  const Text id = text("id").empty() ? text("@id") : text("id");
  if ((type == "Manifest" || type == "sc:Manifest") && !id.empty()) return id;
  // The keys are searched in this order and the first hit wins, so a target's manifest is
  // preferred to what it is part of.
  for (const char* key : {"target", "partOf", "source", "items"}) {
    const auto it = value.find(key);
    if (it == value.end()) continue;
    if (Text found = ManifestOfContentState(*it, depth + 1); !found.empty()) return found;
  }
  return {};
}

// --- Pages ---

// The first non-space bytes, a byte-order mark passed over.
std::string_view Content(std::string_view bytes) {
  // The UTF-8 byte-order mark is skipped only at the very start, and only space, tab, CR and LF
  // count as space.
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.remove_prefix(3);
  while (!bytes.empty() && (bytes.front() == ' ' || bytes.front() == '\t' ||
                            bytes.front() == '\r' || bytes.front() == '\n')) {
    bytes.remove_prefix(1);
  }
  return bytes;
}

Text EntityDecoded(std::string_view text) {
  Text out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::size_t end = text.find(';', i);
    // With no ';' within 10 bytes of the '&', the '&' is kept and the text after it is copied
    // unchanged.
    if (end == std::string_view::npos || end - i > 10) {
      out += '&';
      continue;
    }
    const std::string_view name = text.substr(i + 1, end - i - 1);
    std::uint32_t point = 0;
    if (name == "amp") point = '&';
    else if (name == "quot") point = '"';
    else if (name == "apos") point = '\'';
    else if (name == "lt") point = '<';
    else if (name == "gt") point = '>';
    else if (name == "nbsp") point = 0xA0;
    else if (name.size() > 1 && name[0] == '#') {
      // Digits accumulate in point. A non-digit, or a value past 0x10FFFF, gives U+FFFD: "&#x41;"
      // gives 'A', "&#x4z;" gives U+FFFD.
      const bool hex = name[1] == 'x' || name[1] == 'X';
      for (char c : name.substr(hex ? 2 : 1)) {
        const int digit = hex ? HexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0 || point > 0x10FFFF) {
          point = 0xFFFD;
          break;
        }
        point = point * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
      }
    }
    // Unknown names, "&#;" and "&#0;" leave point at 0, so the '&' stays literal and the name is
    // copied as ordinary text.
    if (point == 0) {
      out += '&';
      continue;
    }
    AppendUtf8(out, point);
    i = end;
  }
  return out;
}

// Collapsed white space, for a title or a link's text.
Text Plain(std::string_view html) {
  Text text;
  // Text between '<' and '>' is dropped. Line breaks and tabs become spaces before entities are
  // decoded, so a decoded U+00A0 is not collapsed with them.
  bool inTag = false;
  for (char c : html) {
    if (c == '<') inTag = true;
    if (!inTag) text += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    if (c == '>') inTag = false;
  }
  Text out;
  for (char c : EntityDecoded(text)) {
    // Leading spaces and runs of spaces are skipped, keeping one space between words.
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return TrimSpaceAndFormat(out);
}

struct Tag {
  Text name;  // lower case; "/a" for a closing tag
  std::vector<std::pair<Text, Text>> attributes;  // names in lower case, values decoded
  // The caller resumes its scan from here, after the '>'.
  std::size_t end = 0;  // just after the tag

  // The first attribute of that name wins; a missing attribute and an empty value both give empty
  // text.
  Text Attribute(std::string_view wanted) const {
    for (const auto& [name, value] : attributes) {
      if (name == wanted) return value;
    }
    return {};
  }
};

// A name ends at white space, '/', '>', '=' or form feed.
bool IsNameChar(char c) {
  return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '/' && c != '>' && c != '=' &&
         c != '\f';
}

// The tag that opens at html[at] ('<').
std::optional<Tag> ReadTag(std::string_view html, std::size_t at) {
  // Gives nothing for a '<' with no name after it, such as "< " or "</>". It also gives nothing
  // when the input ends before '>' or inside an unclosed quoted value.
  Tag tag;
  std::size_t i = at + 1;
  if (i < html.size() && html[i] == '/') {
    tag.name = "/";
    ++i;
  }
  while (i < html.size() && IsNameChar(html[i])) tag.name += AsciiLower(html[i++]);
  if (tag.name.empty() || tag.name == "/") return std::nullopt;
  for (;;) {
    while (i < html.size() && !IsNameChar(html[i]) && html[i] != '>') ++i;
    if (i >= html.size()) return std::nullopt;
    if (html[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    Text name;
    while (i < html.size() && IsNameChar(html[i])) name += AsciiLower(html[i++]);
    while (i < html.size() && (html[i] == ' ' || html[i] == '\t' || html[i] == '\n' ||
                               html[i] == '\r')) {
      ++i;
    }
    Text value;
    // An attribute without '=' is kept with an empty value.
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && (html[i] == ' ' || html[i] == '\t' || html[i] == '\n' ||
                                 html[i] == '\r')) {
        ++i;
      }
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const char quote = html[i++];
        const std::size_t close = html.find(quote, i);
        if (close == std::string_view::npos) return std::nullopt;
        value = EntityDecoded(html.substr(i, close - i));
        i = close + 1;
      } else {
        const std::size_t start = i;
        // An unquoted value ends at white space or '>'.
        while (i < html.size() && html[i] != ' ' && html[i] != '>' && html[i] != '\t' &&
               html[i] != '\n' && html[i] != '\r') {
          ++i;
        }
        value = EntityDecoded(html.substr(start, i - start));
      }
    }
    tag.attributes.emplace_back(std::move(name), std::move(value));
  }
}

bool HasToken(const Text& list, std::string_view token) {
  // rel is compared case-insensitively as tokens split on spaces only.
  for (const Text& part : SplitText(AsciiLowerCase(list), ' ')) {
    if (part == token) return true;
  }
  return false;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A viewer's configuration in a script: "manifestId": "…", manifest: '…', "manifestUri": "…",
// in the order the page gives them; only addresses, not any word a script holds there.
void ScanInlineConfiguration(std::string_view html, std::vector<Text>& found) {
  // Each value is kept with its position so the sort below restores page order across the three
  // keys.
  std::vector<std::pair<std::size_t, Text>> placed;
  for (const std::string_view key : {"manifestId", "manifestUri", "manifest"}) {
    // "manifest" also matches where "manifestId" begins, but the character after it is neither a
    // quote nor ':', so those hits are passed over.
    for (std::size_t at = html.find(key); at != std::string_view::npos;
         at = html.find(key, at + key.size())) {
      // The key whole: not part of a longer name, perhaps quoted.
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(html[at - 1])) ||
                     html[at - 1] == '_' || html[at - 1] == '-')) {
        continue;
      }
      std::size_t i = at + key.size();
      // One closing quote of a quoted key may sit before the spaces and the colon.
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) ++i;
      while (i < html.size() && (html[i] == ' ' || html[i] == '\t')) ++i;
      if (i >= html.size() || html[i] != ':') continue;
      ++i;
      while (i < html.size() && (html[i] == ' ' || html[i] == '\t' || html[i] == '\n')) ++i;
      if (i >= html.size() || (html[i] != '"' && html[i] != '\'')) continue;
      const char quote = html[i++];
      Text value;
      // A value stops at its closing quote, a newline, or 4096 bytes.
      while (i < html.size() && html[i] != quote && html[i] != '\n' && value.size() < 4096) {
        if (html[i] == '\\' && i + 1 < html.size()) ++i;  // "\/" and the like
        value += html[i++];
      }
      // Only absolute, root-relative or dot-relative values count as addresses.
      if (HasWebScheme(value) || value.rfind("/", 0) == 0 || value.rfind("./", 0) == 0 ||
          value.rfind("../", 0) == 0) {
        placed.emplace_back(at, value);
      }
    }
  }
  std::sort(placed.begin(), placed.end());
  for (auto& [at, value] : placed) found.push_back(std::move(value));
}

}  // namespace

Text ArchiveManifestUrl(const Text& address) {
  const std::optional<Url> url = ParseUrl(address);
  if (!url) return {};
  const Text host = AsciiLowerCase(url->host);
  // Only these two hosts, in any case, are recognised.
  if (host != "archive.org" && host != "www.archive.org") return {};
  const Text path = PathOf(address);
  if (path.rfind("/details/", 0) != 0) return {};
  const Text id = path.substr(9, path.find('/', 9) == Text::npos ? Text::npos : path.find('/', 9) - 9);
  // An empty id, as in "/details/", or one with other characters gives no manifest.
  if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
      })) {
    return {};
  }
  return "https://iiif.archive.org/iiif/3/" + id + "/manifest.json";
}

Text ManifestInQuery(const Text& address, const Text& base) {
  const std::size_t query = address.find('?');
  if (query == Text::npos) return {};
  const std::size_t fragment = address.find('#', query);
  const Text pairs =
      address.substr(query + 1, fragment == Text::npos ? Text::npos : fragment - query - 1);
  // Keys match in any case, and pairs without '=' are skipped.
  for (const Text& pair : SplitText(pairs, '&')) {
    const std::size_t equals = pair.find('=');
    if (equals == Text::npos) continue;
    const Text key = AsciiLowerCase(pair.substr(0, equals));
    if (key != "manifest" && key != "manifestid" && key != "iiif-content") continue;
    const Text value = PercentDecoded(std::string_view(pair).substr(equals + 1), true);
    Text candidate;
    // A value with a web scheme, a leading '/' or a leading '.' is taken as an address and
    // resolved against base.
    if (HasWebScheme(value) || value.rfind("/", 0) == 0 || value.rfind(".", 0) == 0) {
      candidate = ResolveReference(base, value);
    } else if (key == "iiif-content" && value.size() <= kMaxContentStateBytes) {
      if (const std::optional<Text> json = Base64Decoded(value)) {
        // Parsing with exceptions off marks bad JSON as discarded instead of throwing.
        const Json state = Json::parse(*json, nullptr, false);
        if (!state.is_discarded()) {
          // A JSON string is itself the id; otherwise the state is searched for a Manifest.
          const Text id = state.is_string() ? state.get<Text>() : ManifestOfContentState(state);
          if (!id.empty()) candidate = ResolveReference(base, id);
        }
      }
    }
    // The first pair that yields a web address wins; pairs that fail let later ones be tried.
    if (IsWebAddress(candidate)) return candidate;
  }
  return {};
}

EntryByShape EntryOf(const Text& address) {
  EntryByShape entry;
  // The shapes are tried in this order and the first match decides; the query's manifest is
  // resolved against the address itself.
  if (IsIiifAddress(address)) {
    entry.kind = EntryKind::kManifest;
    entry.url = address;
    return entry;
  }
  if (const Text archive = ArchiveManifestUrl(address); !archive.empty()) {
    entry.kind = EntryKind::kManifest;
    entry.url = archive;
    entry.archiveItem = true;
    return entry;
  }
  if (const Text named = ManifestInQuery(address, address); !named.empty()) {
    entry.kind = EntryKind::kManifest;
    entry.url = named;
    return entry;
  }
  // A flipbook's start page: a book folder the address names, and the start page's name.
  const Text path = PathOf(address);
  const Text last = AsciiLowerCase(path.substr(path.find_last_of('/') + 1));
  // Only a last path segment of default.html or default.htm that PlanBook finds usable marks a
  // flipbook; otherwise the entry keeps its default kind.
  if ((last == "default.html" || last == "default.htm") && PlanBook(address, address).Usable()) {
    entry.kind = EntryKind::kFlipbook;
  }
  return entry;
}

PageFindings ReadEntryPage(std::string_view bytes, const Text& pageUrl) {
  PageFindings page;
  const std::string_view content = Content(bytes);
  // The image test looks at the raw head of the bytes, before any byte-order mark or space is
  // skipped.
  if (LooksLikeImage(bytes.substr(0, kImageHeadBytes))) {
    page.kind = PageKind::kImage;
    return page;
  }
  if (!content.empty() && (content.front() == '{' || content.front() == '[')) {
    page.kind = PageKind::kJson;
    return page;
  }
  // Only the first 1024 bytes after leading space are searched. The page must start with '<' and
  // show one of these tags to count as HTML.
  const Text lower = AsciiLowerCase(content.substr(0, 1024));
  if (content.empty() || content.front() != '<' ||
      (lower.find("<html") == Text::npos && lower.find("<!doctype html") == Text::npos &&
       lower.find("<head") == Text::npos && lower.find("<body") == Text::npos &&
       lower.find("<title") == Text::npos && lower.find("<script") == Text::npos &&
       lower.find("<meta") == Text::npos && lower.find("<div") == Text::npos &&
       lower.find("<p") == Text::npos && lower.find("<a ") == Text::npos)) {
    page.kind = PageKind::kOther;
    return page;
  }
  page.kind = PageKind::kHtml;

  // A <base href> replaces this for everything later: the config scripts that follow it and the
  // final resolution of all candidates.
  Text base = pageUrl;
  std::vector<std::pair<Text, Text>> candidates;  // address as written, label
  std::vector<Text> inline_;
  const std::string_view html = bytes;
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (html.substr(at, 4) == "<!--") {
      const std::size_t end = html.find("-->", at + 4);
      if (end == std::string_view::npos) break;
      // Resuming at end + 2 makes the next search start just after "-->". An unclosed comment ends
      // the scan.
      at = end + 2;
      continue;
    }
    const std::optional<Tag> tag = ReadTag(html, at);
    if (!tag) continue;
    if (tag->name == "base" && !tag->Attribute("href").empty()) {
      base = ResolveReference(pageUrl, tag->Attribute("href"));
    } else if (tag->name == "title" && page.title.empty()) {
      // Only the first title counts, and its closing tag must fall within the next 4096 bytes.
      const Text lowerRest = AsciiLowerCase(html.substr(tag->end, 4096));
      const std::size_t close = lowerRest.find("</title");
      if (close != Text::npos) page.title = Plain(html.substr(tag->end, close));
    } else if (tag->name == "input" && AsciiLowerCase(tag->Attribute("type")) == "password") {
      page.login = true;
    } else if (tag->name == "link" && HasToken(tag->Attribute("rel"), "alternate") &&
               AsciiLowerCase(tag->Attribute("type")).find("application/ld+json") == 0 &&
               !tag->Attribute("href").empty()) {
      candidates.emplace_back(tag->Attribute("href"), Plain(tag->Attribute("title")));
    } else if (tag->name == "script") {
      const Text src = tag->Attribute("src");
      const Text path = AsciiLowerCase(src.substr(0, src.find_first_of("?#")));
      if (EndsWith(path, "javascript/config.js") && !src.empty()) {
        page.configScripts.push_back(ResolveReference(base, src));
      }
    }
    // Links, sources and data attributes that name a manifest in their query, or are one.
    Text linkText;
    if (tag->name == "a") {
      const Text lowerRest = AsciiLowerCase(html.substr(tag->end, 2048));
      const std::size_t close = lowerRest.find("</a");
      // A link's text must close within 2048 bytes of the tag to serve as its label.
      if (close != Text::npos) linkText = Plain(html.substr(tag->end, close));
    }
    for (const auto& [name, value] : tag->attributes) {
      const bool data = name.rfind("data-", 0) == 0;
      if (name != "href" && name != "src" && name != "content" && !data) continue;
      // A link's text is preferred as the label, then the tag's title attribute.
      Text label = linkText.empty() ? Plain(tag->Attribute("title")) : linkText;
      if (const Text named = ManifestInQuery(value, base); !named.empty()) {
        candidates.emplace_back(named, label);
      } else if (data && name.find("manifest") != Text::npos && !value.empty()) {
        candidates.emplace_back(value, label);
      }
    }
    // Skipping to the tag's end keeps a '<' inside attribute values from being read as a tag. When
    // ReadTag fails, the scan moves to the next '<'.
    at = tag->end - 1;
  }
  // Inline configuration values come after all tag candidates and carry no label.
  ScanInlineConfiguration(html, inline_);
  for (const Text& value : inline_) candidates.emplace_back(value, Text());

  for (const auto& [written, label] : candidates) {
    const Text url = ResolveReference(base, written);
    // Web app manifests (".webmanifest") are not book manifests and are dropped.
    if (!IsWebAddress(url) || EndsWith(AsciiLowerCase(PathOf(url)), ".webmanifest")) continue;
    const auto same = std::find_if(page.manifests.begin(), page.manifests.end(),
                                   [&](const ManifestLink& link) { return link.url == url; });
    // A repeated URL keeps its first place; a later label fills it only if the first was empty.
    if (same == page.manifests.end()) {
      page.manifests.push_back({url, label});
    } else if (same->label.empty()) {
      same->label = label;
    }
  }
  // Config scripts are sorted and deduplicated, while manifests stay in page order.
  std::sort(page.configScripts.begin(), page.configScripts.end());
  page.configScripts.erase(std::unique(page.configScripts.begin(), page.configScripts.end()),
                           page.configScripts.end());
  return page;
}

}  // namespace bf
