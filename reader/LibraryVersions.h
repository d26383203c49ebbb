#pragma once
// The versions of the libraries the reader files are written with.

#include "base/Text.h"

namespace bf {

// "qpdf 11.3.0"
Text ReaderLibraryVersions();

}  // namespace bf
