#pragma once
// What --version prints: the program, its version and the libraries it was built with.

#include "base/Text.h"

namespace bf {

// "NAME (BookFetch) VERSION\nBuilt with OpenSSL …, nghttp2 …, PCRE2 …, qpdf …",
// then `ownLibraries` (those only that program links, e.g. "Qt 6.4.2") after a comma.
Text ProgramVersionText(const Text& program, const Text& ownLibraries = {});

}  // namespace bf
