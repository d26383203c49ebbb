/*
 * Reads a IIIF Collection with a streaming walker, so only the header keys and the list members
 * are built as JSON. CollectionWalk keeps the top-level header values, plus each element of a list
 * array tagged with its list name, and stops once the member limit is reached. ReadIiifCollection
 * then turns walk failures into errors, checks the type, and sets the version. It infers each
 * member's kind, and resolves and filters its address. The string_view overload wraps the bytes in
 * a stream and delegates.
 */
#include "book/IiifCollection.h"

#include <utility>

#include "base/Utf8.h"

#include "book/IiifJson.h"
#include "book/JsonInput.h"
#include "book/JsonWalker.h"
#include "http/Url.h"

namespace bf {

namespace {

using namespace iiif;

bool IsListKey(std::string_view key) {
  return key == "items" || key == "manifests" || key == "collections" || key == "members";
}

bool IsHeaderKey(std::string_view key) {
  return key == "@context" || key == "type" || key == "@type" || key == "id" || key == "@id" ||
         key == "label";
}

bool IsMemberKey(std::string_view key) {
  return key == "id" || key == "@id" || key == "type" || key == "@type" || key == "label" ||
         key == "@value" || key == "@language";
}

// The collection's own members, each kept only while it is read.
class CollectionWalk : public JsonWalker {
 public:
  Json header = Json::object();
  std::vector<std::pair<Text, Json>> members;  // the list each came from, the member
  bool tooMany = false;

  CollectionWalk() : JsonWalker(kIiifMaxNesting) {}

 protected:
  // Depth 0 must be an object. At depth 1, list keys are walked when they are arrays, header keys
  // are kept, and everything else is skipped. At depth 2, each scalar or object element is kept
  // whole, filtered by Keeps; arrays are skipped.
  Visit OnValue(const Path& path, Kind kind) override {
    switch (path.size()) {
      case 0:
        return kind == Kind::kObject ? Visit::kWalk : Visit::kSkip;
      case 1:
        if (IsListKey(path[0].key)) return kind == Kind::kArray ? Visit::kWalk : Visit::kSkip;
        return IsHeaderKey(path[0].key) ? Visit::kKeep : Visit::kSkip;
      case 2:
        // Exactly kIiifMaxCollectionMembers members are allowed; the next element sets tooMany and
        // stops the walk.
        if (members.size() >= kIiifMaxCollectionMembers) {
          tooMany = true;
          Stop();
          return Visit::kSkip;
        }
        return kind == Kind::kScalar ? Visit::kKeep : kind == Kind::kObject ? Visit::kKeep
                                                                           : Visit::kSkip;
      default:
        return Visit::kSkip;
    }
  }
  void OnKept(const Path& path, Json&& value) override {
    if (path.size() == 1) {
      // Elements at path size 2 are recorded with their list key, which later decides their
      // default kind.
      header[path[0].key] = std::move(value);
    } else {
      members.emplace_back(path[0].key, std::move(value));
    }
  }
  // Inside a kept member object, only these keys survive.
  bool Keeps(std::string_view key) const override { return IsMemberKey(key); }
  bool FreeBelow(std::string_view key) const override { return key == "label"; }
};

}  // namespace

IiifCollectionRead ReadIiifCollection(std::istream& in, const Text& baseUrl,
                                      const Text& userLanguage) {
  IiifCollectionRead out;
  // Checked before parsing, so an HTML page gets its own error rather than kNotJson.
  if (LooksLikeWebPage(in)) {
    out.error = IiifManifestError::kWebPage;
    out.detail = "a web page";
    return out;
  }
  CollectionWalk walk;
  bool tooLarge = false;
  // A walk stopped at the member limit returns false but is not a parse failure; it falls through
  // to the tooMany check.
  if (!WalkJson(in, walk, kIiifMaxManifestBytes, tooLarge) && !walk.Stopped()) {
    out.error = tooLarge ? IiifManifestError::kTooLarge
                : walk.TooDeep() ? IiifManifestError::kTooDeep
                                 : IiifManifestError::kNotJson;
    out.detail = tooLarge ? "larger than 64 MiB" : EscapeControls(walk.Error());
    if (out.detail.empty()) out.detail = "unreadable";
    return out;
  }
  if (walk.tooMany) {
    out.error = IiifManifestError::kTooManyCanvases;
    out.detail = "more than " + std::to_string(kIiifMaxCollectionMembers) + " members";
    return out;
  }
  const Json& header = walk.header;
  const Text type = EitherString(header, "type", "@type");
  const std::vector<Text> contexts = StringsOf(Member(header, "@context"));
  const bool three = AnyContains(contexts, "iiif.io/api/presentation/3/");
  if (type != "Collection" && type != "sc:Collection") {
    out.error = IiifManifestError::kNotManifest;
    out.detail = type.empty() ? Text("no type") : "type " + Quote(type);
    return out;
  }
  IiifCollection& collection = out.collection;
  // Version 3 applies when the context names Presentation 3 or the type is the unprefixed
  // "Collection"; otherwise it is 2.
  collection.version = three || type == "Collection" ? 3 : 2;
  collection.title = LabelText(Member(header, "label"), userLanguage);
  collection.id = EitherString(header, "id", "@id");
  for (const auto& [list, member] : walk.members) {
    IiifMember entry;
    Text id;
    Text kind;
    if (member.is_string()) {
      id = member.get<Text>();
      // A bare address string gets its kind from its list: "collections" gives a collection, and
      // any other list gives a manifest.
      kind = list == "collections" ? "Collection" : "Manifest";
    } else {
      id = EitherString(member, "id", "@id");
      kind = EitherString(member, "type", "@type");
      if (kind.empty()) kind = list == "collections" ? "Collection" : "Manifest";
      entry.label = LabelText(Member(member, "label"), userLanguage);
    }
    if (kind == "Collection" || kind == "sc:Collection") {
      entry.collection = true;
    } else if (kind != "Manifest" && kind != "sc:Manifest") {
      continue;
    }
    entry.url = ResolveId(baseUrl, id);
    // Addresses that do not parse, or that lead away from http(s), are dropped, so every kept url
    // is absolute.
    if (!HasWebScheme(entry.url) || !ParseUrl(entry.url)) continue;
    collection.members.push_back(std::move(entry));
  }
  return out;
}

IiifCollectionRead ReadIiifCollection(std::string_view bytes, const Text& baseUrl,
                                      const Text& userLanguage) {
  ViewBuffer view(bytes);
  std::istream in(&view);
  return ReadIiifCollection(in, baseUrl, userLanguage);
}

}  // namespace bf
