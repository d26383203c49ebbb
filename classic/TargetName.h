#pragma once
// Numbered names for automatic renaming: "dir/3.jpg" -> "dir/3(1).jpg", "dir/3(2).jpg", ...

#include "base/Text.h"

namespace bf {

// The i-th numbered form of `path`. Only the last path component changes: the number goes
// before its last "." (or at its end when it has none), replacing a "(n)" already there,
// so "3(1).jpg" goes on as "3(2).jpg" rather than "3(1)(2).jpg".
Text NumberedName(const Text& path, int i);

}  // namespace bf
