/*
 * Builds the book's outline from a manifest's "structures", and its plain-text description from
 * the header members kept earlier. Structures first maps each page's canvas id, with any fragment
 * dropped, to its page index. Read then registers every range by id, chooses the top ranges, and
 * reads each one with Range. Range follows a range's parts recursively, either inline or by id,
 * and gives each range the lowest page index it reaches; ranges that reach no page are dropped.
 * ReadAbout prefers 3.0 members over their 2.x counterparts and picks the author and language out
 * of the metadata entries.
 */
#include "book/IiifStructure.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "base/Utf8.h"
#include "book/IiifJson.h"

namespace bf::iiif {

namespace {

// Caps how deep Range follows nesting and references, so a very deep or self-referring chain still
// ends.
constexpr int kMaxRangeDepth = 16;
// Larger than any page index, so std::min over parts gives the first real page, and the sentinel
// is left only when no page was found.
constexpr std::size_t kNoPage = std::numeric_limits<std::size_t>::max();

// For example, ".../canvas/1#xywh=0,0,100,100" becomes ".../canvas/1", so a range that names part
// of a canvas still finds its page.
Text WithoutFragment(const Text& id) { return id.substr(0, id.find('#')); }

// Markup taken out of a value (IIIF allows a little HTML in them), white space collapsed.
Text PlainValue(const Text& value) {
  Text text;
  bool inTag = false;
  for (char c : value) {
    if (c == '<') inTag = true;
    if (!inTag) text += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    if (c == '>') inTag = false;
  }
  Text out;
  for (char c : text) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

class Structures {
 public:
  // Only canvases that became pages are mapped, and emplace keeps the first page for a repeated
  // id.
  Structures(const IiifManifest& book, const Text& userLanguage) : m_language(userLanguage) {
    for (std::size_t i = 0; i < book.pages.size(); ++i) {
      m_pageOf.emplace(WithoutFragment(book.pages[i].canvasId), i);
    }
  }

  std::vector<IiifRange> Read(const Json& structures) {
    std::vector<IiifRange> top;
    if (!structures.is_array()) return top;
    // The first pass registers every range by id (the first one wins) and collects the ids that
    // some other range lists as one of its parts.
    std::set<Text> named;  // ranges some other range names as its part
    for (const Json& range : structures) {
      const Text id = EitherString(range, "id", "@id");
      if (!id.empty()) m_byId.emplace(id, &range);
      for (const char* list : {"items", "ranges", "members"}) {
        const Json* parts = Member(range, list);
        if (!parts || !parts->is_array()) continue;
        for (const Json& part : *parts) {
          const Text partId = part.is_string() ? part.get<Text>() : EitherString(part, "id", "@id");
          if (IsRange(part, list)) named.insert(partId);
        }
      }
    }
    // When any range is marked "top", only the marked ranges are top; otherwise every range that
    // no other range names is top.
    bool anyTop = false;
    for (const Json& range : structures) {
      if (HasString(Member(range, "viewingHint"), "top") ||
          HasString(Member(range, "behavior"), "top")) {
        anyTop = true;
      }
    }
    for (const Json& range : structures) {
      const Text id = EitherString(range, "id", "@id");
      const bool isTop = anyTop ? HasString(Member(range, "viewingHint"), "top") ||
                                      HasString(Member(range, "behavior"), "top")
                                : !named.count(id);
      if (!isTop) continue;
      // The visiting set covers only the current path, so a range listed under two parents appears
      // under both; only a true cycle is cut.
      std::set<const Json*> visiting;
      if (std::optional<IiifRange> read = Range(range, 0, visiting)) {
        top.push_back(std::move(*read));
      }
    }
    return top;
  }

 private:
  // A part that is a range, in a list of the given name.
  static bool IsRange(const Json& part, const char* list) {
    // A bare string counts as a range only in a "ranges" list; in the other lists a string is a
    // canvas id.
    if (part.is_string()) return std::string_view(list) == "ranges";
    const Text type = EitherString(part, "type", "@type");
    return type == "Range" || type == "sc:Range";
  }

  std::size_t PageOfCanvas(const Json& part) const {
    Text id;
    if (part.is_string()) {
      id = part.get<Text>();
    } else {
      const Text type = EitherString(part, "type", "@type");
      // A 3.0 SpecificResource names its canvas through "source", given either as a string or as
      // an object with an id.
      if (type == "SpecificResource") {
        const Json* source = Member(part, "source");
        id = source && source->is_string() ? source->get<Text>()
             : source                      ? EitherString(*source, "id", "@id")
                                           : Text();
      } else {
        id = EitherString(part, "id", "@id");
      }
    }
    const auto it = m_pageOf.find(WithoutFragment(id));
    return it == m_pageOf.end() ? kNoPage : it->second;
  }

  std::optional<IiifRange> Range(const Json& range, int depth, std::set<const Json*>& visiting) {
    if (depth > kMaxRangeDepth || !visiting.insert(&range).second) return std::nullopt;
    IiifRange out;
    out.label = PlainValue(LabelText(Member(range, "label"), m_language));
    std::size_t first = kNoPage;
    const auto child = [&](const Json& part) {
      const Json* body = &part;
      // A part without both "items" and "label" is taken as a reference and looked up by id; if no
      // range has that id, the part itself is read.
      if (part.is_string() || !Member(part, "items") || !Member(part, "label")) {
        // Named by id: the range the structures hold under it.
        const Text id = part.is_string() ? part.get<Text>() : EitherString(part, "id", "@id");
        const auto it = m_byId.find(id);
        if (it != m_byId.end()) body = it->second;
      }
      if (std::optional<IiifRange> read = Range(*body, depth + 1, visiting)) {
        // A range starts where its earliest part starts, whether that part is a child range or one
        // of its own canvases.
        first = std::min(first, read->firstPage);
        out.children.push_back(std::move(*read));
      }
    };
    for (const char* list : {"items", "canvases", "ranges", "members"}) {
      const Json* parts = Member(range, list);
      if (!parts || !parts->is_array()) continue;
      for (const Json& part : *parts) {
        if (IsRange(part, list)) {
          child(part);
        } else {
          first = std::min(first, PageOfCanvas(part));
        }
      }
    }
    // Removed from the set on the way out, so the same range can still be read under a different
    // parent.
    visiting.erase(&range);
    if (first == kNoPage) return std::nullopt;
    out.firstPage = first;
    // A range with no label is named by its first page, counted from 1; for example, page index 6
    // gives "7".
    if (out.label.empty()) out.label = std::to_string(first + 1);
    return out;
  }

  const Text& m_language;
  std::map<Text, std::size_t> m_pageOf;
  std::map<Text, const Json*> m_byId;
};

// For example, "en-GB" is accepted as "en" and "eng" is accepted, while "English" is rejected
// because it has more than three letters.
bool IsLanguageCode(const Text& text) {
  const Text code = AsciiLowerCase(text.substr(0, text.find_first_of("-_")));
  return (code.size() == 2 || code.size() == 3) &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The language a label map gives its first value in, "" for none.
Text LabelLanguage(const Json* label) {
  // A label that is not a language map (including a 2.x "@value" object) gives no language;
  // otherwise the first language other than "none" is returned.
  if (!label || !label->is_object() || Member(*label, "@value")) return {};
  for (const auto& [language, value] : label->items()) {
    if (language != "none" && language != "@none") return language;
  }
  return {};
}

}  // namespace

void ReadStructures(const Json& header, IiifManifest& book, const Text& userLanguage) {
  const Json* structures = Member(header, "structures");
  if (!structures) return;
  Structures reader(book, userLanguage);
  book.ranges = reader.Read(*structures);
}

void ReadAbout(const Json& header, IiifManifest& book, const Text& userLanguage) {
  IiifAbout& about = book.about;
  const Json* summary = Member(header, "summary");
  if (!summary) summary = Member(header, "description");
  about.summary = PlainValue(LabelText(summary, userLanguage));
  const Json* rights = Member(header, "rights");
  if (!rights) rights = Member(header, "license");
  if (rights) {
    const std::vector<Text> values = StringsOf(rights);
    if (!values.empty()) about.rights = values.front();
  }
  if (const Json* statement = Member(header, "requiredStatement")) {
    const Text label = PlainValue(LabelText(Member(*statement, "label"), userLanguage));
    const Text value = PlainValue(LabelText(Member(*statement, "value"), userLanguage));
    // The two parts are joined with ": " only when both are present; for example, "Attribution"
    // and "Provided by the library" give "Attribution: Provided by the library".
    about.requiredStatement = label.empty() || value.empty() ? label + value : label + ": " + value;
  } else {
    about.requiredStatement = PlainValue(LabelText(Member(header, "attribution"), userLanguage));
  }
  const Json* metadata = Member(header, "metadata");
  if (metadata && metadata->is_array()) {
    for (const Json& entry : *metadata) {
      // Entry names are read in English whatever the user's language, and lower-cased, so the
      // English names match below; the values are read in the user's language.
      const Text name = AsciiLowerCase(PlainValue(LabelText(Member(entry, "label"), "en")));
      const Text value = PlainValue(LabelText(Member(entry, "value"), userLanguage));
      if (value.empty()) continue;
      // The first matching entry wins; later Author or Language entries are ignored.
      if (about.author.empty() && (name == "author" || name == "authors" || name == "creator" ||
                                   name == "creators" || name == "作者" || name == "著者")) {
        about.author = value;
      }
      // Only the primary subtag is kept, lower-cased; for example, "zh-Hant" gives "zh".
      if (about.language.empty() && (name == "language" || name == "语言" || name == "語言") &&
          IsLanguageCode(value)) {
        about.language = AsciiLowerCase(value.substr(0, value.find_first_of("-_")));
      }
    }
  }
  // Without a usable Language entry, the language of the title's first value is used instead.
  if (about.language.empty()) {
    const Text language = LabelLanguage(Member(header, "label"));
    if (IsLanguageCode(language)) {
      about.language = AsciiLowerCase(language.substr(0, language.find_first_of("-_")));
    }
  }
}

}  // namespace bf::iiif
