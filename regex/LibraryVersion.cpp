/*
 * Reports the linked PCRE2 version as the library's name and its number alone.
 */
#include "regex/LibraryVersion.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <vector>

namespace bf {

Text RegexLibraryVersion() {
  // With a null buffer pcre2_config gives the bytes needed, terminator included.
  const int size = pcre2_config(PCRE2_CONFIG_VERSION, nullptr);
  if (size <= 0) return "PCRE2";
  std::vector<char> version(static_cast<std::size_t>(size));
  pcre2_config(PCRE2_CONFIG_VERSION, version.data());
  // "10.42 2022-12-11": the number is enough.
  Text text(version.data());
  return "PCRE2 " + text.substr(0, text.find(' '));
}

}  // namespace bf
