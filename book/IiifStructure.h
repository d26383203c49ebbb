#pragma once
// The structures (ranges) and the words about a manifest's book, from the members of the
// manifest the reader kept: the outline and the metadata of the reader files. Inside book/.

#include "base/Text.h"
#include "book/IiifManifest.h"
#include "book/JsonWalker.h"

namespace bf::iiif {

// Fills book.ranges from `structures` (3.0 Ranges nested or named by id, 2.x ranges with
// "canvases", "ranges" and "members"), the pages known already.
void ReadStructures(const Json& header, IiifManifest& book, const Text& userLanguage);

// Fills book.about.
void ReadAbout(const Json& header, IiifManifest& book, const Text& userLanguage);

}  // namespace bf::iiif
