#pragma once
// The language of every text people see: chosen once at the start of each program from the
// user's settings, read by the text table (fetch/Texts.h) and the few texts below it.

#include <string>
#include <string_view>

namespace bf {

enum class Language { kChinese, kEnglish };

// The language of this process's texts; Chinese until SetTextLanguage says otherwise.
Language TextLanguage();
// Called once, early in main, before any text is made (tests set it for a scope).
void SetTextLanguage(Language language);

// The user's language: on POSIX from the locale variables, on Windows from the user's UI
// language.
Language UserLanguage();

// The POSIX choice as gettext makes it, from the values of LANGUAGE, LC_ALL, LC_MESSAGES and
// LANG (empty: unset). The locale is the first non-empty of LC_ALL, LC_MESSAGES, LANG; unset,
// C or POSIX gives Chinese, the programs' first language, as gettext ignores LANGUAGE there.
// Otherwise the first entry of LANGUAGE's list that is Chinese or English decides, then the
// locale's own language: zh Chinese, any other English.
Language LanguageFromLocale(std::string_view language, std::string_view lcAll,
                            std::string_view lcMessages, std::string_view lang);

// One text in both languages; used where a const char* goes, it gives the process's language.
// Joined to other text or passed as a Text it needs Text(phrase).
struct Phrase {
  const char* zh;
  const char* en;

  const char* In(Language language) const { return language == Language::kEnglish ? en : zh; }
  const char* Get() const { return In(TextLanguage()); }
  operator const char*() const { return Get(); }
};

inline bool operator==(const std::string& text, const Phrase& phrase) {
  return text == phrase.Get();
}

}  // namespace bf
