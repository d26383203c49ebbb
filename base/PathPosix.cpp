/*
 * Asks the file system about the path with symlink_status, which makes nothing and does not follow
 * a final link; only a filename_too_long error counts.
 */
#include <system_error>

#include "base/Path.h"

namespace bf {

bool NameTooLong(const Text& path) {
  std::error_code error;
  static_cast<void>(std::filesystem::symlink_status(PathFromText(path), error));
  return error == std::errc::filename_too_long;
}

}  // namespace bf
