#pragma once
// The versions of the libraries the HTTP layer was built with, as they say them at run time.

#include "base/Text.h"

namespace bf {

// "OpenSSL 3.0.11, nghttp2 1.52.0, zlib 1.2.13, libidn2 2.3.3"
Text HttpLibraryVersions();

}  // namespace bf
