#include "base/Path.h"

#include <string>

namespace bf {

std::filesystem::path PathFromText(const Text& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

Text TextFromPath(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return Text(utf8.begin(), utf8.end());
}

}  // namespace bf
