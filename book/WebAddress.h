#pragma once
// What a typed or pasted web address is worth: trimmed as a paste brings it, and whether every
// request may be built from it.

#include "base/Text.h"

namespace bf {

// Why an address cannot name a book.
enum class AddressProblem {
  kNone,
  kEmpty,               // nothing was typed
  kTooShort,            // fewer than five "/"-pieces
  kNoBaseUrl,           // no one-character folder to take the files from
  kNoBookFolder,        // pieces 4 and 5 are both empty
  kBookFolderNotPlain,  // pieces 4 and 5 do not make a plain folder name
  kNotWebAddress,       // not a clean http(s) address (see IsCleanWebAddress)
  kHostNameNotUsable,   // a host name outside ASCII without an ASCII form
  kNoScheme,            // no "scheme://" at all, as an address copied without it has
};

// The address as typed, without the white space a paste brings around it: Unicode white
// space and format characters too (a byte-order mark, no-break and zero-width spaces).
Text TrimAddress(const Text& address);

// True for an address every request may be built from: it starts with "http://" or
// "https://" (any letter case), the URL reader finds a host in it (no user name), and it
// holds no control character. Scheme, host and base URL are then read from the same text.
bool IsCleanWebAddress(const Text& address);

// Why an address is no clean web address: kNone when it is one, kNoScheme when it names no
// scheme at all, kHostNameNotUsable when its host name has no ASCII form, else kNotWebAddress.
AddressProblem WebAddressProblem(const Text& address);

}  // namespace bf
