#pragma once
// A IIIF Collection (a multi-volume work, a series): its title and the manifests and
// collections it lists, in order, read from its bytes as a stream. Nothing is fetched.

#include <cstddef>
#include <istream>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "book/IiifManifest.h"

namespace bf {

// Members a collection may list, nested ones counted in all; the levels it may nest.
inline constexpr std::size_t kIiifMaxCollectionMembers = 10000;
inline constexpr int kIiifMaxCollectionDepth = 8;

struct IiifMember {
  Text url;  // absolute, http(s)
  Text label;
  bool collection = false;  // a collection of its own, else a manifest
};

struct IiifCollection {
  int version = 3;
  Text title;
  Text id;
  std::vector<IiifMember> members;  // in order
};

struct IiifCollectionRead {
  IiifManifestError error = IiifManifestError::kNone;  // kNotManifest: no collection
  Text detail;
  IiifCollection collection;
};

// Reads a collection (3.0 "items", 2.x "manifests", "collections" and "members"); relative
// addresses are read against `baseUrl`. A member without a usable address is passed over.
IiifCollectionRead ReadIiifCollection(std::istream& in, const Text& baseUrl,
                                      const Text& userLanguage);
IiifCollectionRead ReadIiifCollection(std::string_view bytes, const Text& baseUrl,
                                      const Text& userLanguage);

}  // namespace bf
