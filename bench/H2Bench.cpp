// bookfetch-cli against curl over HTTPS through a delay proxy that makes loopback look like a
// far server. nginx offers HTTP/2 and HTTP/1.1 through ALPN: bookfetch-cli by default (HTTP/2)
// and with --http1.1, against curl --http2 -Z (one connection, up to 100 streams) and curl
// --http1.1 -Z --parallel-max 6. Runs are interleaved round after round; medians are reported,
// with the protocol each client spoke (from nginx's access log) and the peak resident memory
// of each. Targets over HTTP/2: no slower than curl's median plus two round trips, no more
// memory than curl at its peak; and on a 3000-page book (straight to nginx, both clients, one
// run each) at most 24 MiB.
//
//   h2_bench --cli PATH [--rounds N] [--rtt-ms N] [--pages N] [--image-kb N]
//            [--big-pages N] [--big-image-kb N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/CliBench.h"
#include "bench/DelayProxy.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

using namespace bf;

namespace {

namespace fs = std::filesystem;

// Requests by protocol in the access log lines after `seen`, which moves to the log's end.
std::map<std::string, int> NewRequests(const fs::path& accessLog, std::size_t& seen) {
  const std::string log = ReadFileText(accessLog);
  std::istringstream lines(log.substr(std::min(seen, log.size())));
  seen = log.size();
  std::map<std::string, int> counts;
  for (std::string protocol, rest; lines >> protocol && std::getline(lines, rest);) {
    ++counts[protocol];
  }
  return counts;
}

std::string Describe(const std::map<std::string, int>& counts) {
  std::string text;
  for (const auto& [protocol, count] : counts) {
    text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + protocol;
  }
  return text.empty() ? "no requests" : text;
}

const char* Verdict(bool met) { return met ? "met" : "NOT MET"; }

}  // namespace

int main(int argc, char** argv) {
  const BenchOptions o = ReadBenchOptions(argc, argv);
  if (o.cli.empty()) {
    std::fprintf(stderr, "usage: h2_bench --cli PATH [options]\n");
    return 2;
  }

  const TempDir work;
  const TestCertificates certs;
  if (!certs.Made()) {
    std::fprintf(stderr, "could not make the test certificates\n");
    return 1;
  }
  const fs::path served = work / "root/shelf/bench/1";
  // The book the clients fetch (curl is given its files by name).
  std::vector<std::string> names = WriteBook(served, o.pages, o.imageKb);
  // A line per request, starting with its protocol.
  const fs::path accessLog = work / "access.log";
  NginxOptions serving = certs.Serving("server", "access_log " + accessLog.string() + " protocols;");
  serving.http2 = true;
  NginxServer server(work / "root", serving);
  if (!server.Started()) {
    std::fprintf(stderr, "could not start nginx\n");
    return 1;
  }
  DelayProxy proxy(server.Port(), std::chrono::milliseconds(o.rttMs));
  const std::string near = server.BaseUrl();
  // The certificate names 127.0.0.1, which the proxy's address is too.
  const std::string far = "https://127.0.0.1:" + std::to_string(proxy.Port()) + "/";
  const std::vector<std::string> trust = {"SSL_CERT_FILE=" + certs.Ca().string()};

  // A client without --http1.1 refuses it as an unknown option (exit 2): leave that case out.
  std::string help;
  RunProgram({o.cli, "--help"}, &help);
  const bool cliHasHttp1 = help.find("--http1.1") != std::string::npos;

  const fs::path out = work / "out";
  auto cli = [&](const std::string& base, std::vector<std::string> extra) {
    fs::remove_all(out);
    fs::create_directories(out);
    // The fetch alone: no reader files, which curl does not write either.
    std::vector<std::string> argv = {o.cli, base + "shelf/bench/1/Default.html", "-C", out.string(),
                                     "-q", "--format", ""};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_pair(Time(argv, trust), out / "shelfbench");
  };
  // curl reads every file from one config: one process, many URLs.
  auto curl = [&](const std::string& base, std::vector<std::string> extra) {
    fs::remove_all(out);
    const fs::path config = work / "curl.cfg";
    WriteCurlConfig(config, base + "shelf/bench/1/", names, out / "curl");
    std::vector<std::string> argv = {"curl", "--no-progress-meter", "--cacert", certs.Ca().string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("-K");
    argv.push_back(config.string());
    return std::make_pair(Time(argv), out / "curl");
  };

  struct Case {
    const char* label;
    std::function<std::pair<Run, fs::path>()> run;
  };
  const char* kCli2 = "bookfetch-cli (default)";
  const char* kCli1 = "bookfetch-cli --http1.1";
  const char* kCurl2 = "curl --http2 -Z 100";
  const char* kCurl1 = "curl --http1.1 -Z 6";
  std::vector<Case> cases = {
      {kCli2, [&] { return cli(far, {}); }},
      {kCurl2,
       [&] {
         return curl(far, {"--http2", "-Z", "--parallel-max", "100"});
       }},
      {kCurl1,
       [&] {
         return curl(far, {"--http1.1", "-Z", "--parallel-max", "6"});
       }},
  };
  if (cliHasHttp1) {
    cases.insert(cases.begin() + 1, {kCli1, [&] { return cli(far, {"--http1.1"}); }});
  } else {
    std::printf("bookfetch-cli takes no --http1.1 yet (it would exit 2): that client is left out\n");
  }

  std::map<std::string, std::vector<double>> times;
  std::map<std::string, long> peaks;  // the most resident memory of any round
  std::map<std::string, std::map<std::string, int>> protocols;
  std::size_t logSeen = 0;
  bool ok = true;
  for (int round = 0; round < o.rounds && ok; ++round) {
    // Interleaved, and each round starts with a different case.
    for (std::size_t k = 0; k < cases.size() && ok; ++k) {
      const Case& c = cases[(k + static_cast<std::size_t>(round)) % cases.size()];
      const auto [run, folder] = c.run();
      const std::map<std::string, int> requests = NewRequests(accessLog, logSeen);
      if (round == 0) protocols[c.label] = requests;
      if (run.code != 0 || (round == 0 && !SameFiles(served, folder, names))) {
        std::fprintf(stderr, "%s failed (exit %d; %s)\n", c.label, run.code,
                     Describe(requests).c_str());
        ok = false;
      }
      times[c.label].push_back(run.seconds);
      peaks[c.label] = std::max(peaks[c.label], run.maxRssKb);
    }
    std::printf("round %d done\n", round + 1);
    std::fflush(stdout);
  }
  if (!ok) return 1;

  std::printf("\n%zu files (%d pages of %d KiB + 7 others), %d rounds, medians\n", names.size(),
              o.pages, o.imageKb, o.rounds);
  std::printf("\nHTTPS through the delay proxy, %d ms round trip:\n", o.rttMs);
  for (const Case& c : cases) {
    std::printf("  %-26s %7.3f s  %7ld KiB peak   (requests: %s)\n", c.label,
                Median(times[c.label]), peaks[c.label], Describe(protocols[c.label]).c_str());
  }
  const bool cliSpokeHttp2 = protocols[kCli2]["HTTP/2.0"] > 0;
  const double allowed = Median(times[kCurl2]) + 2 * o.rttMs / 1000.0;
  std::printf("  default: %.3f s, curl --http2 + two round trips: %.3f s %s%s\n",
              Median(times[kCli2]), allowed,
              Verdict(Median(times[kCli2]) <= allowed && cliSpokeHttp2),
              cliSpokeHttp2 ? "" : " (bookfetch-cli did not speak HTTP/2)");
  if (cliHasHttp1) {
    const double h1 = Median(times[kCli1]) / Median(times[kCurl1]);
    std::printf("  --http1.1 / curl --http1.1 -Z 6: %.2f (target <= 1.00) %s\n", h1,
                Verdict(h1 <= 1.00));
  } else {
    std::printf("  --http1.1 / curl --http1.1 -Z 6: not measured (no --http1.1) NOT MET\n");
  }
  std::printf("  peak memory over HTTP/2, %d pages: %ld KiB, curl --http2's %ld KiB %s\n", o.pages,
              peaks[kCli2], peaks[kCurl2], Verdict(peaks[kCli2] <= peaks[kCurl2]));

  if (o.bigPages > 0) {
    fs::remove_all(work / "root/shelf");
    fs::remove_all(out);
    const fs::path big = work / "root/shelf/bench/1";
    const std::vector<std::string> bigNames = WriteBook(big, o.bigPages, o.bigImageKb);
    // Straight to nginx: this one is about memory, not round trips.
    const auto [run, folder] = cli(near, {});
    const std::map<std::string, int> requests = NewRequests(accessLog, logSeen);
    const bool same = run.code == 0 && SameFiles(big, folder, bigNames);
    names = bigNames;
    const auto [curlRun, curlFolder] = curl(near, {"--http2", "-Z", "--parallel-max", "100"});
    NewRequests(accessLog, logSeen);
    const long kBigTargetKb = 24 * 1024;
    std::printf("\n%d pages of %d KiB straight to nginx over HTTP/2:\n", o.bigPages, o.bigImageKb);
    std::printf(
        "  bookfetch-cli (default)    %7.3f s  %7ld KiB peak (target <= %ld) %s"
        "   (requests: %s)%s\n",
        run.seconds, run.maxRssKb, kBigTargetKb, Verdict(same && run.maxRssKb <= kBigTargetKb),
        Describe(requests).c_str(), same ? "" : " (the book did NOT arrive whole)");
    std::printf("  curl --http2 -Z 100        %7.3f s  %7ld KiB peak%s\n", curlRun.seconds,
                curlRun.maxRssKb, curlRun.code == 0 ? "" : " (curl failed)");
    if (!same) return 1;
  }
  return 0;
}
