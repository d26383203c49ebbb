/*
 * Checks a file's first bytes against the signatures of common image formats, and checks a
 * relative name for any segment that could reach outside its folder.
 */
#include "book/FileChecks.h"

namespace bf {

bool LooksLikeImage(std::string_view b) {
  // A body shorter than a signature never matches it, so an empty body is no image.
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return b.size() >= at + magic.size() && b.substr(at, magic.size()) == magic;
  };
  return starts("\xFF\xD8\xFF") || starts("\x89PNG\r\n\x1A\n") || starts("GIF87a") ||
         starts("GIF89a") || starts("BM") || (starts("RIFF") && starts("WEBP", 8));
}

bool IsPlainRelativePath(const Text& path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\\') != Text::npos || path.find(':') != Text::npos) return false;
  // A trailing "/" would leave an empty last segment.
  if (path.back() == '/') return false;
  for (const Text& segment : SplitText(path, '/')) {
    // "pages//1.jpg" fails on its empty segment, and "pages/../1.jpg" fails on "..".
    if (segment.empty() || segment == "." || segment == "..") return false;
  }
  return true;
}

}  // namespace bf
