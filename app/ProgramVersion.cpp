/*
 * Builds the version text: the program name, the BookFetch tag and kVersion, then the HTTP, regex
 * and reader library versions, then ownLibraries after a comma only when it is not empty.
 */
#include "app/ProgramVersion.h"

#include "base/Version.h"
#include "http/LibraryVersions.h"
#include "reader/LibraryVersions.h"
#include "regex/LibraryVersion.h"

namespace bf {

Text ProgramVersionText(const Text& program, const Text& ownLibraries) {
  Text text = program + " (BookFetch) " + kVersion + "\nBuilt with " + HttpLibraryVersions() +
              ", " + RegexLibraryVersion() + ", " + ReaderLibraryVersions();
  if (!ownLibraries.empty()) text += ", " + ownLibraries;
  return text;
}

}  // namespace bf
