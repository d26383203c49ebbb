// The language of the texts, chosen from the locale variables as gettext chooses a catalogue.

#include <gtest/gtest.h>

#include "base/Language.h"

namespace bf {

TEST(LanguageTest, TheLocaleVariablesChooseAsGettextDoes) {
  constexpr Language zh = Language::kChinese, en = Language::kEnglish;
  const struct {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    Language chosen;
  } cases[] = {
      // No locale, or the C locale: the programs' first language, whatever LANGUAGE says.
      {"", "", "", "", zh},
      {"", "", "", "C", zh},
      {"", "", "", "POSIX", zh},
      {"", "C.UTF-8", "", "en_US.UTF-8", zh},
      {"", "", "", "C.utf8", zh},
      {"en", "", "", "C", zh},
      {"en:zh", "", "", "POSIX.UTF-8", zh},
      // The locale's language: zh of any region is Chinese, any other English.
      {"", "", "", "zh_CN.UTF-8", zh},
      {"", "", "", "zh_TW.UTF-8", zh},
      {"", "", "", "zh", zh},
      {"", "", "", "en_US.UTF-8", en},
      {"", "", "", "fr_FR.UTF-8", en},
      {"", "", "", "zu_ZA.UTF-8", en},  // starts with z, not zh
      // LC_ALL over LC_MESSAGES over LANG; an empty one does not count.
      {"", "zh_CN.UTF-8", "en_US.UTF-8", "en_US.UTF-8", zh},
      {"", "", "en_GB.UTF-8", "zh_CN.UTF-8", en},
      {"", "", "zh_CN.UTF-8", "en_US.UTF-8", zh},
      // LANGUAGE: its first entry that is Chinese or English decides.
      {"en", "zh_CN.UTF-8", "", "", en},
      {"fr:zh", "", "", "fr_FR.UTF-8", zh},
      {"fr:de:en_GB:zh_CN", "", "", "zh_CN.UTF-8", en},
      {"zh_TW:en", "", "", "en_US.UTF-8", zh},
      {"fr:de", "", "", "zh_CN.UTF-8", zh},
      {"fr:de", "", "", "de_DE.UTF-8", en},
      {"::en", "", "", "de_DE.UTF-8", en},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LanguageFromLocale(c.language, c.lcAll, c.lcMessages, c.lang), c.chosen)
        << "LANGUAGE=" << c.language << " LC_ALL=" << c.lcAll << " LC_MESSAGES=" << c.lcMessages
        << " LANG=" << c.lang;
  }
}

TEST(LanguageTest, APhraseGivesTheLanguageSetForTheProcess) {
  constexpr Phrase kStart{"开始", "Start"};
  EXPECT_EQ(TextLanguage(), Language::kChinese);  // before anything sets it
  SetTextLanguage(Language::kEnglish);
  EXPECT_STREQ(kStart, "Start");
  SetTextLanguage(Language::kChinese);
  EXPECT_STREQ(kStart, "开始");
}

}  // namespace bf
