#pragma once
// The reader files of a fetched book folder, from what the fetch left there.

#include <optional>

#include "base/Text.h"
#include "reader/Reader.h"

namespace bf {

// What both front ends write unless told otherwise, as the command line's --format spells it.
inline constexpr const char* kDefaultReaderFormatList = "html,pdf";
inline const ReaderFormats kDefaultReaderFormats = *ParseReaderFormats(kDefaultReaderFormatList);

// The book in bookFolder: its title from the start page, its pages from the page list (the
// names the fetch takes, in order), or a IIIF book's from the manifest kept there. nullopt
// when the folder holds neither, or its manifest cannot be read; `problem` then says which.
std::optional<ReaderBook> ReaderBookIn(const Text& bookFolder, Text* problem = nullptr);

}  // namespace bf
