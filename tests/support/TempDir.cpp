/*
 * Creates a uniquely named folder under the system temp directory and removes it recursively on
 * destruction, and adds whole-file read and write helpers.
 */
#include "tests/support/TempDir.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace bf {

TempDir::TempDir() {
  // No mkdtemp on Windows; create_directory tells whether the folder is new, which makes a
  // random name as safe.
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  // create_directory returns false when the name exists, so a clash only costs another random
  // 64-bit name; after 100 clashes construction throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = base / ("bookfetch-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
      m_path = candidate;
      return;
    }
  }
  throw std::runtime_error("no fresh temporary folder");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // left behind.
  std::filesystem::remove_all(m_path, ignored);
}

Bytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields empty bytes, the same as an empty file.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadFileText(const std::filesystem::path& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteFileBytes(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace bf
