// Fetches the 307 files of a generated 300-page book from a loopback nginx, once with
// HttpDownload and once with curl (one connection per file), round after round, and reports
// the median wall-time ratio and the peak memory.
//
//   http_bench [--rounds N] [--pages N] [--image-kb N]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "classic/GlobalSockets.h"
#include "classic/HttpDownload.h"
#include "net/NetSocket.h"
#include "net/SocketLibrary.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

using namespace bf;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// main clamps each field to at least 1, so Median never receives an empty vector.
struct Options {
  int rounds = 7;
  int pages = 300;
  int imageKb = 120;
};

// The start page, the six fixed files and one image per page, as a book folder holds them.
std::vector<std::pair<std::string, std::size_t>> BookFiles(const Options& o) {
  // The seven fixed files come first, then one image per page. With the defaults that gives 307
  // entries, 300 of them 120 KiB images.
  std::vector<std::pair<std::string, std::size_t>> files = {
      {"Default.html", 6 * 1024},       {"js/AC_RunActiveContent.js", 40 * 1024},
      {"js/PopUpWin.js", 3 * 1024},     {"xml/Pages.xml", 16 * 1024},
      {"swf/Magazine.swf", 180 * 1024}, {"swf/Pages.swf", 24 * 1024},
      {"txt/Lang.txt", 2 * 1024},
  };
  for (int i = 1; i <= o.pages; ++i) {
    files.emplace_back("pages/" + std::to_string(i) + ".jpg",
                       static_cast<std::size_t>(o.imageKb) * 1024);
  }
  return files;
}

// Draws from a generator shared by all files, so each file's bytes depend on the order of calls.
// The fixed seed in main makes every run write the same book. Parent folders are created as
// needed.
void WriteRandomFile(const fs::path& path, std::size_t size, std::mt19937& random) {
  fs::create_directories(path.parent_path());
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

// Takes its own copy to sort. Examples: {3, 1, 2} gives 2; {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Flags are read in pairs, so a trailing flag without a value is ignored, as is any unknown
  // flag. A non-numeric value becomes 0 through atoi and is then clamped to 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (flag == "--rounds") o.rounds = std::max(1, value);
    if (flag == "--pages") o.pages = std::max(1, value);
    if (flag == "--image-kb") o.imageKb = std::max(1, value);
  }

  const TempDir work;
  const fs::path book = work / "root" / "book";
  const auto files = BookFiles(o);
  std::mt19937 random(7);
  for (const auto& [name, size] : files) WriteRandomFile(book / name, size, random);

  NginxServer server(work / "root");
  if (!server.Started()) {
    std::fprintf(stderr, "could not start nginx\n");
    return 1;
  }
  const std::string base = server.BaseUrl() + "book/";

  // g_socket points at this stack object. It is reset to nullptr after the rounds, before socket
  // goes out of scope.
  bf::SocketLibrary library;
  library.Startup();
  bf::NetSocket socket;
  bf::g_socket = &socket;

  // curl reads the whole job from one config file: one process, a new connection per file.
  auto writeCurlConfig = [&](const fs::path& out) {
    const fs::path config = work / "curl.cfg";
    std::ofstream cfg(config);
    // fail makes curl exit non-zero on an HTTP error status, which the exit-code check then
    // catches.
    cfg << "silent\nfail\nheader = \"Connection: close\"\n";
    for (const auto& [name, size] : files) {
      cfg << "url = \"" << base << name << "\"\noutput = \"" << (out / name).string() << "\"\n";
    }
    return config;
  };
  // Subfolders are made before the clock starts, for both clients. This list must cover every
  // folder that BookFiles names.
  auto prepare = [&](const fs::path& out) {
    fs::remove_all(out);
    for (const char* dir : {"js", "xml", "swf", "txt", "pages"}) fs::create_directories(out / dir);
  };
  // Compares whole files read from both sides and stops at the first difference.
  auto verify = [&](const fs::path& out, const char* who) {
    for (const auto& [name, size] : files) {
      if (ReadFileBytes(book / name) != ReadFileBytes(out / name)) {
        std::fprintf(stderr, "%s: %s differs from the server's file\n", who, name.c_str());
        return false;
      }
    }
    return true;
  };

  std::vector<double> ours;
  std::vector<double> theirs;
  std::vector<double> ratios;
  std::vector<double> curlStarts;
  bool ok = true;
  const fs::path ourOut = work / "ours";
  const fs::path curlOut = work / "curl";
  for (int round = 0; round < o.rounds && ok; ++round) {
    double ourSeconds = 0;
    double curlSeconds = 0;
    // Who goes first alternates, so neither always meets a warmer cache.
    for (int turn = 0; turn < 2; ++turn) {
      // Even rounds run HttpDownload first and odd rounds run curl first. For example, round 0 is
      // ours then curl, round 1 is curl then ours.
      if ((turn == 0) == (round % 2 == 0)) {
        prepare(ourOut);
        const auto start = Clock::now();
        for (const auto& [name, size] : files) {
          std::int32_t total = 0;
          std::int32_t received = 0;
          Bytes body;
          const int rc = HttpDownload(base + name, (ourOut / name).string(), total, received, false,
                                      0, false, "", body);
          // A failed file marks the round failed, but the remaining files are still fetched, so
          // the timed span covers the whole list.
          if (rc != kHttpOk) {
            std::fprintf(stderr, "HttpDownload %s: %d\n", name.c_str(), rc);
            ok = false;
          }
        }
        ourSeconds = Seconds(Clock::now() - start);
        // Short-circuit: the copy is verified only when every download succeeded.
        ok = ok && verify(ourOut, "HttpDownload");
      } else {
        prepare(curlOut);
        const fs::path config = writeCurlConfig(curlOut);
        const auto start = Clock::now();
        // This time includes curl's process start and its reading of the config, which is why the
        // start-up is measured on its own below.
        const int rc = RunProgram({"curl", "-K", config.string()});
        curlSeconds = Seconds(Clock::now() - start);
        if (rc != 0) {
          std::fprintf(stderr, "curl exited with %d\n", rc);
          ok = false;
        }
        ok = ok && verify(curlOut, "curl");
      }
    }
    // curl's time holds one process start; measured alone so the report can show its share.
    const auto startupBegin = Clock::now();
    std::string version;
    RunProgram({"curl", "--version"}, &version);
    curlStarts.push_back(Seconds(Clock::now() - startupBegin));
    ours.push_back(ourSeconds);
    theirs.push_back(curlSeconds);
    ratios.push_back(ourSeconds / curlSeconds);
    std::printf("round %d: HttpDownload %.3f s, curl %.3f s, ratio %.3f\n", round + 1, ourSeconds,
                curlSeconds, ourSeconds / curlSeconds);
  }

  bf::g_socket = nullptr;
  if (!ok) return 1;

  // RUSAGE_CHILDREN reports the largest waited-for child, and that includes the curl --version
  // runs.
  rusage self;
  rusage children;
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf("files per round: %zu (%d pages of %d KiB + 7 others)\n", files.size(), o.pages,
              o.imageKb);
  std::printf("median: HttpDownload %.3f s, curl %.3f s\n", Median(ours), Median(theirs));
  std::printf("median ratio HttpDownload/curl: %.3f (target <= 1.10)\n", Median(ratios));
  // Subtracting the median start-up from the median curl time gives only an estimate of curl's
  // time without its process start.
  std::printf("curl start-up (in its time): median %.3f s; ratio without it: %.3f\n",
              Median(curlStarts), Median(ours) / (Median(theirs) - Median(curlStarts)));
  std::printf("peak memory: bench process %ld KiB, largest child (curl) %ld KiB\n", self.ru_maxrss,
              children.ru_maxrss);
  return 0;
}
