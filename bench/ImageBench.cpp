// Pages joined from their tiles: the time of joining 100 pages of 4096 x 5793 from 512-pixel
// tiles (their coded data copied as it is, and, beside it, through libjpeg's coefficients),
// beside decoding the same tiles and compressing each page again at quality 95 (what tools
// that do not join losslessly do), in the same run; and the peak memory of joining the largest
// page, 10,000 x 14,000. Each measure runs in a child process of its own, so its time and peak
// are its own. The join must take at most half the time of compressing again, and its peak
// stay under 64 MiB.
//
//   image_bench [--pages N] [--tile N]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image/TileJoin.h"
#include "tests/image/TestJpegs.h"
#include "tests/support/TempDir.h"

using namespace bf;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  int pages = 100;
  int tile = 512;
};

struct Run {
  bool ok = false;
  double seconds = 0;
  double cpuSeconds = 0;  // user + system: on a busy machine, the fairer comparison
  long peakKib = 0;
};

// Runs `work` in a child process, with the child's own time and peak.
template <typename Work>
Run InChild(Work work) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peakKib = usage.ru_maxrss;
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return run;
}

// A scanned page's look: paper with a little grain, and rows of dark strokes for lines of text.
Pixels PagePart(int x0, int y0, int width, int height, unsigned seed) {
  Pixels part{width, height, 3, {}};
  part.samples.resize(static_cast<std::size_t>(width) * height * 3);
  std::mt19937 random(seed);
  std::size_t at = 0;
  for (int y = y0; y < y0 + height; ++y) {
    const bool line = (y / 24) % 2 == 1 && (y % 24) > 4 && (y % 24) < 20;
    for (int x = x0; x < x0 + width; ++x) {
      const bool ink = line && ((x / 7 + y / 24) % 5 != 0) && ((x * 13 + y * 7) % 11 < 5);
      const int grain = static_cast<int>(random() % 9) - 4;
      const int paper[3] = {236, 226, 204};
      for (int c = 0; c < 3; ++c) {
        const int v = ink ? 40 + c * 8 + grain : paper[c] + grain - (x + y) % 17 / 4;
        part.samples[at++] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
      }
    }
  }
  return part;
}

// The page's tiles as an image server gives them (quality 75, colour subsampled 4:2:0).
image::TiledPage MakeTiles(const fs::path& folder, int width, int height, int tile) {
  image::TiledPage page{width, height, {}};
  unsigned seed = 1;
  for (int y = 0; y < height; y += tile) {
    for (int x = 0; x < width; x += tile) {
      const int w = std::min(tile, width - x), h = std::min(tile, height - y);
      const fs::path file = folder / (std::to_string(x) + "-" + std::to_string(y) + ".jpg");
      page.tiles.push_back({file.string(), x, y, w, h});
      if (!fs::exists(file)) WriteBytes(file, EncodeJpeg(PagePart(x, y, w, h, seed++)));
    }
  }
  return page;
}

std::uintmax_t TilesSize(const image::TiledPage& page) {
  std::uintmax_t size = 0;
  for (const image::Tile& tile : page.tiles) size += fs::file_size(tile.path);
  return size;
}

// Joins the page `times` times, each time to a file of its own that goes after.
bool JoinPages(const image::TiledPage& page, const fs::path& out, int times,
               const image::JoinOptions& options, image::JoinOutcome expected) {
  for (int i = 0; i < times; ++i) {
    const image::JoinResult result = image::JoinTiles(page, out.string(), nullptr, options);
    if (result.outcome != expected) {
      std::fprintf(stderr, "join: %s\n", result.detail.c_str());
      return false;
    }
  }
  return true;
}

void Print(const char* what, const Run& run, int pages) {
  std::printf("%-46s %s %7.2f s (cpu %6.2f s)  %6.3f s/page  peak %6.1f MiB\n", what,
              run.ok ? "  " : "!!", run.seconds, run.cpuSeconds, run.seconds / pages,
              run.peakKib / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--pages") == 0) options.pages = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--tile") == 0) options.tile = std::atoi(argv[i + 1]);
  }
  TempDir work;
  const fs::path tiles = work / "tiles";
  const fs::path large = work / "large";
  fs::create_directories(tiles);
  fs::create_directories(large);

  // The tiles, made in children: the pictures they start from stay out of the measures' peaks.
  image::TiledPage page{4096, 5793, {}};
  image::TiledPage largest{10000, 14000, {}};
  if (!InChild([&] { return !MakeTiles(tiles, 4096, 5793, options.tile).tiles.empty(); }).ok ||
      !InChild([&] { return !MakeTiles(large, 10000, 14000, options.tile).tiles.empty(); }).ok) {
    std::fprintf(stderr, "making the tiles failed\n");
    return 1;
  }
  page = MakeTiles(tiles, 4096, 5793, options.tile);
  largest = MakeTiles(large, 10000, 14000, options.tile);
  std::printf("a page of 4096 x 5793: %zu tiles of %d, %.1f MiB together\n", page.tiles.size(),
              options.tile, TilesSize(page) / 1048576.0);

  const fs::path out = work / "page.jpg";
  image::JoinOptions join;
  image::JoinOptions coefficients;
  coefficients.copyEntropyCoded = false;
  image::JoinOptions optimized;
  optimized.optimizeCoding = true;
  image::JoinOptions again;
  again.reencode = true;
  const Run joined = InChild(
      [&] { return JoinPages(page, out, options.pages, join, image::JoinOutcome::kLossless); });
  const std::uintmax_t joinedSize = fs::exists(out) ? fs::file_size(out) : 0;
  const Run viaCoefficients = InChild([&] {
    return JoinPages(page, out, options.pages, coefficients, image::JoinOutcome::kLossless);
  });
  const Run tuned = InChild([&] {
    return JoinPages(page, out, options.pages, optimized, image::JoinOutcome::kLossless);
  });
  const std::uintmax_t tunedSize = fs::exists(out) ? fs::file_size(out) : 0;
  const Run reencoded = InChild(
      [&] { return JoinPages(page, out, options.pages, again, image::JoinOutcome::kReencoded); });
  const std::uintmax_t reencodedSize = fs::exists(out) ? fs::file_size(out) : 0;
  char title[64];
  std::snprintf(title, sizeof title, "joined, %d pages", options.pages);
  Print(title, joined, options.pages);
  Print("  through the coefficients (libjpeg)", viaCoefficients, options.pages);
  Print("  with Huffman tables of its own", tuned, options.pages);
  std::snprintf(title, sizeof title, "decoded and compressed again (q95), %d pages", options.pages);
  Print(title, reencoded, options.pages);
  std::printf(
      "page size: joined %.2f MiB (%.2f MiB with tables of its own), compressed again "
      "%.2f MiB\n",
      joinedSize / 1048576.0, tunedSize / 1048576.0, reencodedSize / 1048576.0);
  const double ratio = reencoded.seconds > 0 ? joined.seconds / reencoded.seconds : 1;
  const double cpuRatio = reencoded.cpuSeconds > 0 ? joined.cpuSeconds / reencoded.cpuSeconds : 1;
  std::printf(
      "join / compress again: %.2f, in cpu time %.2f (at most 0.50); through the "
      "coefficients %.2f\n",
      ratio, cpuRatio,
      reencoded.cpuSeconds > 0 ? viaCoefficients.cpuSeconds / reencoded.cpuSeconds : 1);

  std::printf("\nthe largest page, 10000 x 14000: %zu tiles, %.1f MiB\n", largest.tiles.size(),
              TilesSize(largest) / 1048576.0);
  const Run big = InChild([&] {
    return JoinPages(largest, work / "large.jpg", 1, join, image::JoinOutcome::kLossless);
  });
  Print("joined", big, 1);
  const Run bigCoefficients = InChild([&] {
    return JoinPages(largest, work / "large.jpg", 1, coefficients, image::JoinOutcome::kLossless);
  });
  Print("  through the coefficients (libjpeg)", bigCoefficients, 1);
  const Run bigAgain = InChild([&] {
    return JoinPages(largest, work / "large.jpg", 1, again, image::JoinOutcome::kReencoded);
  });
  Print("decoded and compressed again (q95)", bigAgain, 1);
  const bool fast = joined.ok && reencoded.ok && ratio <= 0.5;
  const bool small = big.ok && bigCoefficients.ok && big.peakKib < 64 * 1024 &&
                     bigCoefficients.peakKib < 64 * 1024;
  std::printf("\n%s, %s\n", fast ? "fast enough" : "TOO SLOW",
              small ? "peak under 64 MiB" : "PEAK TOO HIGH");
  return fast && small ? 0 : 1;
}
