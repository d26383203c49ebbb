// bookfetch-cli against curl on a generated book: through a delay proxy that makes loopback
// look like a far server (bookfetch-cli -j 1, default and -j 8 against curl with keep-alive
// and curl -Z --parallel-max 8), and on plain loopback (bookfetch-cli against curl with a
// connection per file). Runs are interleaved round after round; medians are reported, with
// the peak resident memory of bookfetch-cli for the book and for a 3000-page one.
//
//   engine_bench --cli PATH [--rounds N] [--rtt-ms N] [--pages N] [--image-kb N]
//                [--big-pages N] [--big-image-kb N]

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/DelayProxy.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

extern char** environ;

using namespace bf;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string cli;
  int rounds = 5;
  int rttMs = 20;
  int pages = 300;
  int imageKb = 120;
  int bigPages = 3000;
  int bigImageKb = 120;
};

const std::vector<std::pair<std::string, std::size_t>> kOtherFiles = {
    {"Default.html", 6 * 1024},   {"js/AC_RunActiveContent.js", 40 * 1024},
    {"js/PopUpWin.js", 3 * 1024}, {"swf/Magazine.swf", 180 * 1024},
    {"swf/Pages.swf", 24 * 1024}, {"txt/Lang.txt", 2 * 1024},
};

// Writes a book below `folder`; returns every file's relative name.
std::vector<std::string> WriteBook(const fs::path& folder, int pages, int imageKb) {
  std::mt19937 random(7);
  auto write = [&](const std::string& name, const std::string& bytes) {
    fs::create_directories((folder / name).parent_path());
    std::ofstream(folder / name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  auto randomBytes = [&](std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
  };
  std::vector<std::string> names;
  for (const auto& [name, size] : kOtherFiles) {
    write(name, randomBytes(size));
    names.push_back(name);
  }
  std::string list = "<?xml version=\"1.0\"?>\n<pages>\n";
  for (int i = 1; i <= pages; ++i) {
    const std::string name = "pages/" + std::to_string(i) + ".jpg";
    // Page images start as JPEG files do: the fetch keeps no page that is not an image.
    std::string bytes = randomBytes(static_cast<std::size_t>(imageKb) * 1024);
    bytes.replace(0, 3, "\xFF\xD8\xFF");
    write(name, bytes);
    names.push_back(name);
    list += "<page src=\"" + name + "\"/>\n";
  }
  write("xml/Pages.xml", list + "</pages>\n");
  names.push_back("xml/Pages.xml");
  return names;
}

struct Run {
  double seconds = 0;
  long maxRssKb = 0;
  int code = -1;
};

// Runs a program with its output discarded; wall time and peak resident memory.
Run Time(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  Run run;
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    rusage usage;
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.maxRssKb = usage.ru_maxrss;
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool SameFiles(const fs::path& a, const fs::path& b, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::ifstream x(a / name, std::ios::binary);
    std::ifstream y(b / name, std::ios::binary);
    const std::string left((std::istreambuf_iterator<char>(x)), std::istreambuf_iterator<char>());
    const std::string right((std::istreambuf_iterator<char>(y)), std::istreambuf_iterator<char>());
    if (!x.good() && !x.eof()) return false;
    if (left != right || left.empty()) {
      std::fprintf(stderr, "%s differs in %s\n", name.c_str(), b.string().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--cli") o.cli = value;
    if (flag == "--rounds") o.rounds = std::max(1, std::atoi(value.c_str()));
    if (flag == "--rtt-ms") o.rttMs = std::max(0, std::atoi(value.c_str()));
    if (flag == "--pages") o.pages = std::max(1, std::atoi(value.c_str()));
    if (flag == "--image-kb") o.imageKb = std::max(1, std::atoi(value.c_str()));
    if (flag == "--big-pages") o.bigPages = std::max(0, std::atoi(value.c_str()));
    if (flag == "--big-image-kb") o.bigImageKb = std::max(1, std::atoi(value.c_str()));
  }
  if (o.cli.empty()) {
    std::fprintf(stderr, "usage: engine_bench --cli PATH [options]\n");
    return 2;
  }

  const TempDir work;
  const fs::path served = work / "root/shelf/bench/1";
  const std::vector<std::string> names = WriteBook(served, o.pages, o.imageKb);
  NginxServer server(work / "root");
  if (!server.Started()) {
    std::fprintf(stderr, "could not start nginx\n");
    return 1;
  }
  DelayProxy proxy(server.Port(), std::chrono::milliseconds(o.rttMs));
  const std::string near = server.BaseUrl();
  const std::string far = "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/";

  const fs::path out = work / "out";
  auto cli = [&](const std::string& base, std::vector<std::string> extra) {
    fs::remove_all(out);
    fs::create_directories(out);
    // The fetch alone: no reader files, which curl does not write either.
    std::vector<std::string> argv = {o.cli, base + "shelf/bench/1/Default.html", "-C", out.string(),
                                     "-q", "--format", ""};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_pair(Time(argv), out / "shelfbench");
  };
  // curl reads every file from one config: one process, many URLs.
  auto curl = [&](const std::string& base, std::vector<std::string> extra, bool closeEach) {
    fs::remove_all(out);
    const fs::path config = work / "curl.cfg";
    {
      std::ofstream cfg(config);
      cfg << "silent\nfail\ncreate-dirs\n";
      if (closeEach) cfg << "header = \"Connection: close\"\n";
      for (const std::string& name : names) {
        cfg << "url = \"" << base << "shelf/bench/1/" << name << "\"\noutput = \""
            << (out / "curl" / name).string() << "\"\n";
      }
    }
    std::vector<std::string> argv = {"curl", "--no-progress-meter"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("-K");
    argv.push_back(config.string());
    return std::make_pair(Time(argv), out / "curl");
  };

  struct Case {
    const char* label;
    std::function<std::pair<Run, fs::path>()> run;
  };
  const std::vector<Case> farCases = {
      {"bookfetch-cli -j 1",
       [&] {
         return cli(far, {"-j", "1"});
       }},
      {"bookfetch-cli (6)", [&] { return cli(far, {}); }},
      {"bookfetch-cli -j 8",
       [&] {
         return cli(far, {"-j", "8"});
       }},
      {"curl keep-alive", [&] { return curl(far, {}, false); }},
      {"curl -Z --parallel-max 8",
       [&] {
         return curl(far, {"-Z", "--parallel-max", "8"}, false);
       }},
  };
  const std::vector<Case> nearCases = {
      {"bookfetch-cli (6)", [&] { return cli(near, {}); }},
      {"curl, connection per file", [&] { return curl(near, {}, true); }},
  };

  std::map<std::string, std::vector<double>> farTimes;
  std::map<std::string, std::vector<double>> nearTimes;
  std::vector<double> nearRatios;
  long peakRss = 0;
  bool ok = true;
  for (int round = 0; round < o.rounds && ok; ++round) {
    // Interleaved, and each round starts with a different case.
    for (std::size_t k = 0; k < farCases.size() && ok; ++k) {
      const Case& c = farCases[(k + static_cast<std::size_t>(round)) % farCases.size()];
      const auto [run, folder] = c.run();
      if (run.code != 0 || (round == 0 && !SameFiles(served, folder, names))) {
        std::fprintf(stderr, "%s failed (exit %d)\n", c.label, run.code);
        ok = false;
      }
      farTimes[c.label].push_back(run.seconds);
      if (std::string(c.label).starts_with("bookfetch")) peakRss = std::max(peakRss, run.maxRssKb);
    }
    double times[2] = {0, 0};
    for (std::size_t k = 0; k < nearCases.size() && ok; ++k) {
      const std::size_t index = (k + static_cast<std::size_t>(round)) % nearCases.size();
      const auto [run, folder] = nearCases[index].run();
      if (run.code != 0 || (round == 0 && !SameFiles(served, folder, names))) {
        std::fprintf(stderr, "%s failed (exit %d)\n", nearCases[index].label, run.code);
        ok = false;
      }
      times[index] = run.seconds;
      nearTimes[nearCases[index].label].push_back(run.seconds);
      if (index == 0) peakRss = std::max(peakRss, run.maxRssKb);
    }
    nearRatios.push_back(times[0] / times[1]);
    std::printf("round %d done\n", round + 1);
    std::fflush(stdout);
  }
  if (!ok) return 1;

  std::printf("\n%zu files (%d pages of %d KiB + 7 others), %d rounds, medians\n", names.size(),
              o.pages, o.imageKb, o.rounds);
  std::printf("\nthrough the delay proxy, %d ms round trip:\n", o.rttMs);
  for (const Case& c : farCases) {
    std::printf("  %-28s %7.3f s\n", c.label, Median(farTimes[c.label]));
  }
  const double j8 = Median(farTimes["bookfetch-cli -j 8"]);
  const double z8 = Median(farTimes["curl -Z --parallel-max 8"]);
  const double j6 = Median(farTimes["bookfetch-cli (6)"]);
  const double j1 = Median(farTimes["bookfetch-cli -j 1"]);
  const double keep = Median(farTimes["curl keep-alive"]);
  std::printf(
      "  -j 8 / curl -Z 8: %.2f (target <= 1.00)   default: %.3f s (target <= 1.3 s)"
      "   -j 1 / curl keep-alive: %.2f (target <= 1.00)\n",
      j8 / z8, j6, j1 / keep);
  std::printf("\nplain loopback:\n");
  for (const Case& c : nearCases) {
    std::printf("  %-28s %7.3f s\n", c.label, Median(nearTimes[c.label]));
  }
  std::printf("  bookfetch-cli / curl: median ratio %.2f (target <= 0.90)\n", Median(nearRatios));
  std::printf("\npeak resident memory of bookfetch-cli, %d pages: %ld KiB (target <= 16384)\n",
              o.pages, peakRss);

  if (o.bigPages > 0) {
    fs::remove_all(work / "root/shelf");
    fs::remove_all(out);
    const fs::path big = work / "root/shelf/bench/1";
    const std::vector<std::string> bigNames = WriteBook(big, o.bigPages, o.bigImageKb);
    const auto [run, folder] = cli(near, {});
    const bool same = run.code == 0 && SameFiles(big, folder, bigNames);
    std::printf("peak resident memory of bookfetch-cli, %d pages of %d KiB: %ld KiB in %.2f s%s\n",
                o.bigPages, o.bigImageKb, run.maxRssKb, run.seconds,
                same ? "" : " (the book did NOT arrive whole)");
    if (!same) return 1;
  }
  return 0;
}
