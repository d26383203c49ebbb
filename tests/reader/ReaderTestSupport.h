#pragma once
// Shared helpers for the reader tests: running the command-line tools that check the output,
// and laying out a book folder.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Text.h"
#include "tests/reader/SolidJpeg.h"
#include "tests/support/TempDir.h"

namespace bf {

struct CommandResult {
  int status = -1;
  std::string output;  // standard output and standard error
};

inline std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline bool HaveTool(const std::string& name) {
  return RunCommand("command -v " + Quote(name)).status == 0;
}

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
