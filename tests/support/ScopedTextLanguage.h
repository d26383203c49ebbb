#pragma once
// Sets the language of the programs' texts for the life of the object, then puts back the one
// before.

#include "base/Language.h"

namespace bf {

class ScopedTextLanguage {
 public:
  explicit ScopedTextLanguage(Language language) : m_before(TextLanguage()) {
    SetTextLanguage(language);
  }
  ~ScopedTextLanguage() { SetTextLanguage(m_before); }
  ScopedTextLanguage(const ScopedTextLanguage&) = delete;
  ScopedTextLanguage& operator=(const ScopedTextLanguage&) = delete;

 private:
  Language m_before;
};

}  // namespace bf
