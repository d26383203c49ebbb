#pragma once
// What a link dropped onto the window puts into the address box.

#include "base/Text.h"

namespace bf {

// The first line of the dropped text that holds something, without the blanks around it (a
// browser's URL list may carry "#" comment lines, and a dragged selection line breaks);
// empty when there is none.
Text DroppedLink(const Text& dropped);

}  // namespace bf
