/*
 * Holds the process-wide text language in a relaxed atomic and works out the user's language from
 * gettext-style locale variables. LanguageFromLocale picks the locale, returns Chinese for an
 * unset, C or POSIX one, then walks LANGUAGE's colon-separated list with LanguageIs before falling
 * back to the locale's own prefix.
 */
#include "base/Language.h"

#include <atomic>

namespace bf {

namespace {

std::atomic<Language> g_language{Language::kChinese};

// "zh", "zh_CN", "zh-TW.UTF-8", ...: the language is the part before '_', '-', '.' or '@'.
bool LanguageIs(std::string_view entry, std::string_view code) {
  // Matches a code only at a boundary: "en_US" and "en" are English, "eng" is not, and an empty
  // entry matches nothing.
  if (entry.size() < code.size() || entry.substr(0, code.size()) != code) return false;
  if (entry.size() == code.size()) return true;
  const char next = entry[code.size()];
  return next == '_' || next == '-' || next == '.' || next == '@';
}

// Takes "C" and "POSIX" alone or with a '.' or '@' suffix, such as "C.UTF-8"; "Cx" is not a C
// locale.
bool IsCLocale(std::string_view locale) {
  for (std::string_view plain : {"C", "POSIX"}) {
    if (locale == plain) return true;
    if (locale.size() > plain.size() && locale.substr(0, plain.size()) == plain &&
        (locale[plain.size()] == '.' || locale[plain.size()] == '@')) {
      return true;
    }
  }
  return false;
}

}  // namespace

Language TextLanguage() { return g_language.load(std::memory_order_relaxed); }

void SetTextLanguage(Language language) { g_language.store(language, std::memory_order_relaxed); }

Language LanguageFromLocale(std::string_view language, std::string_view lcAll,
                            std::string_view lcMessages, std::string_view lang) {
  const std::string_view locale = !lcAll.empty() ? lcAll : !lcMessages.empty() ? lcMessages : lang;
  if (locale.empty() || IsCLocale(locale)) return Language::kChinese;
  while (!language.empty()) {
    const std::size_t colon = language.find(':');
    const std::string_view entry = language.substr(0, colon);
    // Entries that are neither are skipped: "fr:en:zh" gives English, "de::zh_TW" gives Chinese.
    if (LanguageIs(entry, "zh")) return Language::kChinese;
    if (LanguageIs(entry, "en")) return Language::kEnglish;
    if (colon == std::string_view::npos) break;
    language.remove_prefix(colon + 1);
  }
  // E.g. LANG=zh_CN.UTF-8 with no deciding LANGUAGE entry gives Chinese, de_DE gives English.
  return LanguageIs(locale, "zh") ? Language::kChinese : Language::kEnglish;
}

}  // namespace bf
