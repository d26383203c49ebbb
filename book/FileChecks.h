#pragma once
// What a file's first bytes and a relative name say: an image or not, a path that stays inside
// its folder or not.

#include <cstddef>
#include <string_view>

#include "base/Text.h"

namespace bf {

// True when the bytes start like a JPEG, PNG, GIF, BMP or WebP image: an HTML error page or
// an empty body sent with status 200 is not one.
bool LooksLikeImage(std::string_view firstBytes);
// As many first bytes as LooksLikeImage looks at.
inline constexpr std::size_t kImageHeadBytes = 12;

// True for a relative path of plain segments: no empty, "." or ".." segment, no backslash,
// no colon (a drive letter elsewhere), not absolute. Such a path stays inside its folder.
bool IsPlainRelativePath(const Text& path);

}  // namespace bf
