#pragma once
// Shared helpers for the reader tests: laying out a book folder.

#include <filesystem>
#include <string>
#include <vector>

#include "base/Text.h"
#include "tests/reader/SolidJpeg.h"
#include "tests/support/TempDir.h"

namespace bf {

inline std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline void WritePage(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
  const std::filesystem::path path = folder / name;
  std::filesystem::create_directories(path.parent_path());
  WriteFileBytes(path, AsString(bytes));
}

// A distinct solid colour for page n, far enough from its neighbours to tell them apart.
inline SolidJpegOptions PageColour(int n) {
  SolidJpegOptions o;
  o.r = static_cast<std::uint8_t>(40 + (n * 70) % 200);
  o.g = static_cast<std::uint8_t>(40 + (n * 130) % 200);
  o.b = static_cast<std::uint8_t>(40 + (n * 50) % 200);
  return o;
}

}  // namespace bf
