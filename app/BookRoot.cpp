#include "app/BookRoot.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "base/Path.h"

namespace bf {

namespace fs = std::filesystem;

void MakeProgramFolderCurrent(const Text& programDir) {
  std::error_code ignored;
  fs::current_path(PathFromText(programDir), ignored);
}

bool IsFolderWritable(const Text& dir) {
  std::error_code error;
  const fs::path folder = PathFromText(dir);
  if (!fs::is_directory(folder, error)) return false;
  // A probe folder of our own: making one fails where it exists, so nothing of anyone else's
  // is ever touched, and it needs the same right a book folder needs.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path probe = folder / (".bookfetch-write-probe-" + std::to_string(attempt));
    if (fs::create_directory(probe, error)) {
      fs::remove(probe, error);
      return true;
    }
    if (!fs::exists(probe, error)) return false;
  }
  return false;
}

Text ChooseBookRoot(const Text& currentDir, const Text& downloadDir) {
  if (IsFolderWritable(currentDir)) return {};
  std::error_code ignored;
  fs::create_directories(PathFromText(downloadDir), ignored);
  return downloadDir;
}

}  // namespace bf
