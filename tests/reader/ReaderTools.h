#pragma once
// Running the command-line tools that check the reader files (pdfinfo, unzip, a browser):
// POSIX only, like the tools themselves here.

#include <sys/wait.h>

#include <cstdio>
#include <string>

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

}  // namespace bf
