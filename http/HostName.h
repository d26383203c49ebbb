#pragma once
// Host names as the name lookup, the Host line and TLS take them: in ASCII.

#include <optional>

#include "base/Text.h"

namespace bf {

// The ASCII form of a host name as browsers make it: IDNA 2008 with UTS 46 mapping,
// non-transitional ("bücher.example" and "BÜCHER.example" give "xn--bcher-kva.example",
// "straße.de" gives "xn--strae-oqa.de"). A name written only in ASCII comes back exactly as
// written, letter case and all. Empty when the name cannot be converted: not UTF-8, a
// character IDNA does not allow, a label too long or empty ("bücher..test"), a label mixing
// writing directions wrongly.
std::optional<Text> AsciiHostName(const Text& host);

}  // namespace bf
