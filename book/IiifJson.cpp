/*
 * Small readers over parsed JSON that the IIIF code shares. Member and string lookups give empty
 * results instead of failing on a wrong type, sizes are bounded by kMaxDimension, quotes for
 * details are kept short, ids are resolved, and labels are chosen by language. The two stream
 * helpers each clear the stream and rewind it to its start, so either may run after the other on
 * the same stream.
 */
#include "book/IiifJson.h"

#include <algorithm>
#include <utility>

#include "base/Utf8.h"
#include "book/JsonInput.h"
#include "http/Url.h"

namespace bf::iiif {

namespace {

// The most characters, counted as whole UTF-8 sequences, that Quote keeps.
constexpr std::size_t kDetailCodePoints = 80;

// Gives the part before the first '-' or '_', lower-cased, so "en-GB" and "en_us" both give "en";
// a tag with neither gives the whole tag.
Text PrimarySubtag(std::string_view language) {
  return AsciiLowerCase(language.substr(0, language.find_first_of("-_")));
}

}  // namespace

// Gives null when the value is not an object or lacks the member, so callers can pass the result
// straight to StringOf, StringsOf, HasString or Dimension, which all accept null.
const Json* Member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

Text StringOf(const Json* value) {
  return value && value->is_string() ? value->get_ref<const Text&>() : Text();
}

// An empty string under the first name counts as absent, so the second name is tried.
Text EitherString(const Json& object, const char* first, const char* second) {
  Text value = StringOf(Member(object, first));
  return value.empty() ? StringOf(Member(object, second)) : value;
}

// Non-string items of an array are skipped, and any other kind of value gives an empty list.
std::vector<Text> StringsOf(const Json* value) {
  std::vector<Text> out;
  if (!value) return out;
  if (value->is_string()) out.push_back(value->get_ref<const Text&>());
  if (value->is_array()) {
    for (const Json& item : *value) {
      if (item.is_string()) out.push_back(item.get_ref<const Text&>());
    }
  }
  return out;
}

bool HasString(const Json* value, std::string_view wanted) {
  const std::vector<Text> strings = StringsOf(value);
  return std::find(strings.begin(), strings.end(), wanted) != strings.end();
}

bool AnyContains(const std::vector<Text>& strings, std::string_view piece) {
  return std::any_of(strings.begin(), strings.end(),
                     [&](const Text& s) { return s.find(piece) != Text::npos; });
}

std::int64_t Dimension(const Json* value) {
  if (!value) return 0;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    return n >= 1 && n <= static_cast<std::uint64_t>(kMaxDimension) ? static_cast<std::int64_t>(n)
                                                                    : 0;
  }
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    return n >= 1 && n <= kMaxDimension ? n : 0;
  }
  if (value->is_number_float()) {
    const double n = value->get<double>();
    return n >= 1 && n <= static_cast<double>(kMaxDimension) ? static_cast<std::int64_t>(n) : 0;
  }
  return 0;
}

// Advances by whole UTF-8 sequences, so the cut never splits one. A byte that starts no sequence
// (length 0) advances by one, and a sequence running past the end is clamped to it. "..." marks a
// cut.
Text Quote(std::string_view text) {
  std::size_t end = 0, count = 0;
  while (end < text.size() && count < kDetailCodePoints) {
    const std::size_t length = Utf8SequenceLength(static_cast<unsigned char>(text[end]));
    end += length == 0 ? 1 : std::min(length, text.size() - end);
    ++count;
  }
  Text out = EscapeControls(text.substr(0, end));
  if (end < text.size()) out += "...";
  return out;
}

Text ResolveId(const Text& baseUrl, const Text& id) {
  if (id.empty() || id.front() == '#') return {};
  return ResolveReference(baseUrl, id);
}

// Gathers every (language, text) pair, then picks one language: a language-less value first, else
// the first whose primary subtag matches the user's, else the first pair's language. All texts in
// that language are joined with spaces. Example: {"fr":["Livre"],"en":["Book","One"]} with the
// user language "en-US" gives "Book One".
Text LabelText(const Json* label, const Text& userLanguage) {
  if (!label) return {};
  if (label->is_string()) return label->get_ref<const Text&>();
  // (language, value) in the manifest's order; "" for none.
  std::vector<std::pair<Text, Text>> values;
  const auto addValued = [&](const Json& item) {
    if (item.is_string()) values.emplace_back(Text(), item.get_ref<const Text&>());
    const Json* value = Member(item, "@value");
    if (value && value->is_string()) {
      values.emplace_back(StringOf(Member(item, "@language")), value->get_ref<const Text&>());
    }
  };
  // An object holding "@value" is a single 2.x value, not a language map.
  if (label->is_object() && !Member(*label, "@value")) {
    for (const auto& [language, texts] : label->items()) {
      // Keys "none" and "@none" count as having no language, which the choice below prefers.
      const Text key = language == "none" || language == "@none" ? Text() : language;
      for (const Text& text : StringsOf(&texts)) values.emplace_back(key, text);
    }
  } else if (label->is_array()) {
    for (const Json& item : *label) addValued(item);
  } else {
    addValued(*label);
  }
  if (values.empty()) return {};

  const Text* chosen = nullptr;
  for (const auto& [language, text] : values) {
    if (language.empty()) {
      chosen = &language;
      break;
    }
  }
  const Text user = PrimarySubtag(userLanguage);
  if (!chosen && !user.empty()) {
    for (const auto& [language, text] : values) {
      if (PrimarySubtag(language) == user) {
        chosen = &language;
        break;
      }
    }
  }
  if (!chosen) chosen = &values.front().first;
  Text out;
  for (const auto& [language, text] : values) {
    if (language != *chosen) continue;
    if (!out.empty()) out += ' ';
    out += text;
  }
  return out;
}

bool LooksLikeWebPage(std::istream& in) {
  in.clear();
  in.seekg(0);
  char head[64] = {};
  in.read(head, sizeof head);
  const std::string_view seen(head, static_cast<std::size_t>(in.gcount()));
  // The view is bounded by gcount, so a stream shorter than 64 bytes is fine. A leading byte-order
  // mark is stepped over.
  std::size_t at = seen.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  while (at < seen.size() && (seen[at] == ' ' || seen[at] == '\t' || seen[at] == '\r' ||
                              seen[at] == '\n')) {
    ++at;
  }
  return at < seen.size() && seen[at] == '<';
}

bool WalkJson(std::istream& in, JsonWalker& walk, std::uint64_t maxBytes, bool& tooLarge) {
  in.clear();
  in.seekg(0);
  // The repairing buffer limits the read to maxBytes. tooLarge is taken from it even when parsing
  // fails, so a caller can tell a cut-off document from a malformed one.
  JsonRepairBuffer repaired(*in.rdbuf(), maxBytes);
  std::istream filtered(&repaired);
  bool whole = false;
  // A parse that cannot fail on its input throws nothing else; whatever the library throws
  // still ends as "not JSON", never past the caller.
  try {
    whole = Json::sax_parse(filtered, &walk);
  } catch (const Json::exception&) {
    whole = false;
  }
  tooLarge = repaired.TooLarge();
  return whole;
}

}  // namespace bf::iiif
