#pragma once
// UTF-8 text to file-system paths and back, so names survive on systems whose narrow
// strings use another code page.

#include <filesystem>
#include <string>

#include "base/Text.h"

namespace bf {

inline std::filesystem::path PathFromText(const Text& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline Text TextFromPath(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return Text(u8.begin(), u8.end());
}

}  // namespace bf
