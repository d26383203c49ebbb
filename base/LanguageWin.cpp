#include <windows.h>

#include "base/Language.h"

namespace bf {

// The language of the user's Windows interface: Chinese (any variety) or else English.
Language UserLanguage() {
  return PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_CHINESE ? Language::kChinese
                                                                     : Language::kEnglish;
}

}  // namespace bf
