#pragma once
// What the benchmarks of bookfetch-cli against curl share: a generated book, a timed child
// process, medians and a check that a run brought every file whole.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace bf {

// Command line of a benchmark: --cli PATH [--rounds N] [--rtt-ms N] [--pages N] [--image-kb N]
// [--big-pages N] [--big-image-kb N].
struct BenchOptions {
  std::string cli;
  int rounds = 5;
  int rttMs = 20;
  int pages = 300;
  int imageKb = 120;
  int bigPages = 3000;
  int bigImageKb = 120;
};
BenchOptions ReadBenchOptions(int argc, char** argv);

// Writes a book below `folder` (a start page, six fixed files, a page list and `pages`
// random page images of imageKb KiB); returns every file's relative name.
std::vector<std::string> WriteBook(const std::filesystem::path& folder, int pages, int imageKb);

// A curl config that fetches every named file below urlFolder into `folder` (one process,
// many URLs), with extraLines (config lines, each ending in a newline) before the URLs.
void WriteCurlConfig(const std::filesystem::path& config, const std::string& urlFolder,
                     const std::vector<std::string>& names, const std::filesystem::path& folder,
                     const std::string& extraLines = {});

struct Run {
  double seconds = 0;
  long maxRssKb = 0;
  int code = -1;
};

// Runs a program with its output discarded, its environment this one's plus `env`
// ("NAME=value" entries, which win); wall time and peak resident memory.
Run Time(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

double Median(std::vector<double> values);

// Whether every named file below b has the bytes of the one below a.
bool SameFiles(const std::filesystem::path& a, const std::filesystem::path& b,
               const std::vector<std::string>& names);

}  // namespace bf
