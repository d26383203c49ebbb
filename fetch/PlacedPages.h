#pragma once
// Pages named by their place in a book (pages/0001.jpg), not by their address: when the book
// changes (its pages reordered, dropped or added), each name may come to show another image.
// Before such a stage runs, what is held under its names is settled against the addresses it
// now gives them, so no name keeps another page's image.

#include <vector>

#include "base/Text.h"
#include "book/BookLayout.h"

namespace bf {

class ValidatorStore;

// In the stage's placed folder: a page file that came from an address the stage now gives
// another name moves to that name (its validators with it); one whose address is no longer
// the name's, or unknown, is removed, as are the partial files of names the book no longer
// has. For a name whose image comes at whatever size its server allows (anySize), a file from
// the same image at another size counts as its own. Returns the pages removed because the
// book no longer has them: the name each had and the address it came from (empty when
// unknown).
struct RemovedPage {
  Text name;
  Text url;
};
std::vector<RemovedPage> SettlePlacedPages(const Text& bookFolder, const Stage& stage,
                                           ValidatorStore& validators);

// Whether the page held under the file's name counts as the file without asking for it again:
// it came from the same image at another size, and the file takes any size.
bool HeldAtAnotherSize(const Text& bookFolder, const StageFile& file,
                       const ValidatorStore& validators);

// The tile folders of the stage's tiles folder: one of a name the book no longer has goes.
void SettleTileFolders(const Text& bookFolder, const Stage& stage);

}  // namespace bf
