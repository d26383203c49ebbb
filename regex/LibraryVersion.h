#pragma once
// The version of the regular-expression library the build links.

#include "base/Text.h"

namespace bf {

// "PCRE2 10.42"
Text RegexLibraryVersion();

}  // namespace bf
