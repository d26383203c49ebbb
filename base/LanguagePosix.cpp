/*
 * Reads LANGUAGE, LC_ALL, LC_MESSAGES and LANG from the environment and hands them to
 * LanguageFromLocale, passing an unset variable as empty text.
 */
#include <cstdlib>

#include "base/Language.h"

namespace bf {

namespace {

std::string_view Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

Language UserLanguage() {
  return LanguageFromLocale(Variable("LANGUAGE"), Variable("LC_ALL"), Variable("LC_MESSAGES"),
                            Variable("LANG"));
}

}  // namespace bf
