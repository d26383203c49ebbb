// bookfetch-cli against curl on a generated book: through a delay proxy that makes loopback
// look like a far server (bookfetch-cli -j 1, default and -j 8 against curl with keep-alive
// and curl -Z --parallel-max 8), and on plain loopback (bookfetch-cli against curl with a
// connection per file). Runs are interleaved round after round; medians are reported, with
// the peak resident memory of bookfetch-cli for the book and for a 3000-page one.
//
//   engine_bench --cli PATH [--rounds N] [--rtt-ms N] [--pages N] [--image-kb N]
//                [--big-pages N] [--big-image-kb N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/CliBench.h"
#include "bench/DelayProxy.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

using namespace bf;

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const BenchOptions o = ReadBenchOptions(argc, argv);
  if (o.cli.empty()) {
    std::fprintf(stderr, "usage: engine_bench --cli PATH [options]\n");
    return 2;
  }

  const TempDir work;
  // The book goes under root/shelf/bench/1, which nginx serves as shelf/bench/1/, the path both
  // lambdas build their URLs from. names is the file list that feeds curl's config and the
  // SameFiles checks.
  const fs::path served = work / "root/shelf/bench/1";
  const std::vector<std::string> names = WriteBook(served, o.pages, o.imageKb);
  NginxServer server(work / "root");
  if (!server.Started()) {
    std::fprintf(stderr, "could not start nginx\n");
    return 1;
  }
  // far goes through the proxy, which adds rttMs of delay; near goes straight to nginx. Both reach
  // the same served tree, so every case fetches the same bytes.
  DelayProxy proxy(server.Port(), std::chrono::milliseconds(o.rttMs));
  const std::string near = server.BaseUrl();
  const std::string far = "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/";

  const fs::path out = work / "out";
  // Each call empties out first, so files left by the previous case cannot make SameFiles pass.
  // The pair is the timed run and the folder where that client's copy of the book is expected.
  auto cli = [&](const std::string& base, std::vector<std::string> extra, bool readerFiles = false) {
    fs::remove_all(out);
    fs::create_directories(out);
    // The fetch alone, no reader files (curl writes none either), unless the whole default
    // job is asked for.
    std::vector<std::string> argv = {o.cli, base + "shelf/bench/1/Default.html", "-C", out.string(), "-q"};
    if (!readerFiles) argv.insert(argv.end(), {"--format", ""});
    // Extra arguments come after the fixed ones, so a case adds only its own flags such as -j 8.
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_pair(Time(argv), out / "shelfbench");
  };
  // curl reads every file from one config: one process, many URLs.
  auto curl = [&](const std::string& base, std::vector<std::string> extra, bool closeEach) {
    fs::remove_all(out);
    const fs::path config = work / "curl.cfg";
    // With closeEach the config carries a Connection: close header, so the server ends each
    // connection after one response. Without it curl keeps connections alive.
    WriteCurlConfig(config, base + "shelf/bench/1/", names, out / "curl",
                    closeEach ? "header = \"Connection: close\"\n" : "");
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
  // The report looks up medians by these exact label strings, so renaming a label means changing
  // the matching lookup below as well.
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
  // The order here is load-bearing: index 0 is bookfetch-cli fetching only, 1 is curl, and 2 is
  // bookfetch-cli writing reader files. The times array, both ratios and the memory skip all use
  // these indices.
  const std::vector<Case> nearCases = {
      {"bookfetch-cli (6)", [&] { return cli(near, {}); }},
      {"curl, connection per file", [&] { return curl(near, {}, true); }},
      {"bookfetch-cli, reader files", [&] { return cli(near, {}, true); }},
  };

  std::map<std::string, std::vector<double>> farTimes;
  std::map<std::string, std::vector<double>> nearTimes;
  std::vector<double> nearRatios;
  std::vector<double> jobRatios;  // the default job, reader files included, against curl
  long peakRss = 0;
  bool ok = true;
  for (int round = 0; round < o.rounds && ok; ++round) {
    // Interleaved, and each round starts with a different case.
    for (std::size_t k = 0; k < farCases.size() && ok; ++k) {
      // Rotation example with five far cases: round 0 runs cases 0 to 4, round 1 runs 1, 2, 3, 4,
      // 0, and round 5 starts again with case 0.
      const Case& c = farCases[(k + static_cast<std::size_t>(round)) % farCases.size()];
      const auto [run, folder] = c.run();
      // Files are compared only in round 0. In later rounds a run fails only on a non-zero exit
      // code.
      if (run.code != 0 || (round == 0 && !SameFiles(served, folder, names))) {
        std::fprintf(stderr, "%s failed (exit %d)\n", c.label, run.code);
        ok = false;
      }
      farTimes[c.label].push_back(run.seconds);
      // Only bookfetch runs count toward the reported peak. They are picked out by the label
      // prefix, so a curl label must not start with "bookfetch".
      if (std::string(c.label).starts_with("bookfetch")) peakRss = std::max(peakRss, run.maxRssKb);
    }
    // Times are stored by case index, not by run order, so each ratio pairs the same cases
    // whatever the rotation. An entry can stay 0 after a failure, but main then returns before any
    // ratio is printed.
    double times[3] = {0, 0, 0};
    for (std::size_t k = 0; k < nearCases.size() && ok; ++k) {
      const std::size_t index = (k + static_cast<std::size_t>(round)) % nearCases.size();
      const auto [run, folder] = nearCases[index].run();
      if (run.code != 0 || (round == 0 && !SameFiles(served, folder, names))) {
        std::fprintf(stderr, "%s failed (exit %d)\n", nearCases[index].label, run.code);
        ok = false;
      }
      times[index] = run.seconds;
      nearTimes[nearCases[index].label].push_back(run.seconds);
      // Index 1 is curl, so its memory stays out of peakRss.
      if (index != 1) peakRss = std::max(peakRss, run.maxRssKb);
    }
    // Each ratio is taken within one round, and the report gives the median of these ratios. That
    // is not the same as the ratio of the two medians.
    nearRatios.push_back(times[0] / times[1]);
    jobRatios.push_back(times[2] / times[1]);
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
  // The targets are only printed. The exit code does not depend on whether they are met.
  std::printf(
      "  -j 8 / curl -Z 8: %.2f (target <= 1.00)   default: %.3f s (target <= 1.3 s)"
      "   -j 1 / curl keep-alive: %.2f (target <= 1.00)\n",
      j8 / z8, j6, j1 / keep);
  std::printf("\nplain loopback:\n");
  for (const Case& c : nearCases) {
    std::printf("  %-28s %7.3f s\n", c.label, Median(nearTimes[c.label]));
  }
  std::printf("  bookfetch-cli / curl: median ratio %.2f (target <= 0.90)\n", Median(nearRatios));
  std::printf("  with the reader files (index.html, book.pdf) / curl: median ratio %.2f (target <= 1.00)\n",
              Median(jobRatios));
  std::printf("\npeak resident memory of bookfetch-cli, %d pages: %ld KiB (target <= 16384)\n",
              o.pages, peakRss);

  // The big book replaces the first one at the same path, so the same URL reaches it. It runs
  // once, only on loopback and only for bookfetch-cli. Only an incomplete book makes the exit code
  // 1; the memory figure is not checked.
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
