#pragma once
// What the IIIF readers share in reading JSON values: members, strings, sizes, labels and
// addresses, as the Presentation and Image APIs write them (3.0, 2.x and the mixes found in
// the wild). Inside book/ only.

#include <cstdint>
#include <istream>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "book/JsonWalker.h"

namespace bf::iiif {

// Sizes beyond this are no real image; keeping below it keeps width * height in range.
inline constexpr std::int64_t kMaxDimension = std::int64_t{1} << 30;

const Json* Member(const Json& object, const char* name);
Text StringOf(const Json* value);
// The first of two spellings that holds a string ("id" in 3.0, "@id" in 2.x).
Text EitherString(const Json& object, const char* first, const char* second);
// A string, or the strings of an array.
std::vector<Text> StringsOf(const Json* value);
bool HasString(const Json* value, std::string_view wanted);
bool AnyContains(const std::vector<Text>& strings, std::string_view piece);
// A declared size: a positive whole number within reason, else 0.
std::int64_t Dimension(const Json* value);
// What a detail may quote of the input: a short, printable piece.
Text Quote(std::string_view text);
// An id read against the document's address; an empty one (or a bare fragment) would name
// the document itself: it names nothing.
Text ResolveId(const Text& baseUrl, const Text& id);
// A label in any of its forms: a plain string, a 3.0 language map, a 2.x {"@value",
// "@language"} object, or a 2.x array of strings and such objects; see ReadIiifManifest.
Text LabelText(const Json* label, const Text& userLanguage);

// A web page where JSON was expected: its first character, past white space and a
// byte-order mark, opens markup. Reads from the stream's start.
bool LooksLikeWebPage(std::istream& in);

// One walk over the stream from its start, lone surrogate escapes repaired, at most `maxBytes`
// read (`tooLarge` then tells). False when the walk did not reach the end; the walk's own
// state says why.
bool WalkJson(std::istream& in, JsonWalker& walk, std::uint64_t maxBytes, bool& tooLarge);

}  // namespace bf::iiif
