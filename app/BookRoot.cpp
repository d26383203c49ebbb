#include "app/BookRoot.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace bf {

namespace fs = std::filesystem;

void MakeProgramFolderCurrent(const Text& programDir) {
  std::error_code ignored;
  fs::current_path(fs::path(programDir), ignored);
}

bool IsFolderWritable(const Text& dir) {
  std::error_code error;
  if (!fs::is_directory(fs::path(dir), error)) return false;
  // A probe name of our own, created exclusively so an existing file is never touched.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path probe = fs::path(dir) / (".bookfetch-write-probe-" + std::to_string(attempt));
    std::FILE* file = std::fopen(probe.string().c_str(), "wx");
    if (file != nullptr) {
      std::fclose(file);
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
  fs::create_directories(fs::path(downloadDir), ignored);
  return downloadDir;
}

}  // namespace bf
