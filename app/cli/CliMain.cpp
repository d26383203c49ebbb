// bookfetch-cli: the book fetch from a terminal.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>
#include <vector>

#include "app/LiveBookFetch.h"
#include "app/ProgramLifetime.h"
#include "app/Texts.h"
#include "app/cli/CliServices.h"
#include "app/cli/StopSignals.h"
#include "app/cli/Terminal.h"
#include "base/Path.h"

using namespace bf;

namespace {

constexpr int kExitComplete = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUnusable = 2;

void PrintSummary(const FetchReport& report, bool quiet) {
  std::error_code ignored;
  const std::filesystem::path folder =
      std::filesystem::absolute(PathFromText(report.bookFolder), ignored);
  if (!quiet) {
    std::cout << texts::kBookFolder << TextFromPath(folder) << '\n'
              << texts::kFetchedCount << report.filesFetched << " / " << report.filesRequested
              << texts::kFilesUnit << '\n';
  }
  for (const FetchFailure& failure : report.failures) {
    std::cout << texts::kFailed << failure.name << "（" << failure.reason << "）";
    if (!failure.url.empty()) std::cout << ' ' << failure.url;
    std::cout << '\n';
  }
  if (report.cancelled) std::cout << texts::kStopped << '\n';
  std::cout.flush();
}

// One address a line; blank lines and lines starting with "#" are passed over.
bool ReadAddressList(const std::string& path, std::vector<Text>& addresses) {
  std::ifstream in(PathFromText(path), std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const std::size_t last = line.find_last_not_of(" \t\r");
    addresses.push_back(line.substr(first, last - first + 1));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(Text(texts::kCliAbout) +
                   "\nCopies online page-flipping books into local book folders named after "
                   "pieces 4 and 5\n"
                   "of each ADDRESS, inside DIR, one book after another.",
               "bookfetch-cli");
  app.footer(
      "Exit codes: 0 every file arrived; 1 some file failed or was refused (each is listed);\n"
      "2 an address cannot name a book (nothing was created for it) or the command line is "
      "wrong;\n"
      "with several books, the worst of them. Ctrl-C stops within a second and keeps the\n"
      "partial files for the next run: 130 (SIGINT) or 143 (SIGTERM).");
  std::vector<Text> addresses;
  std::string listFile;
  Text directory;
  int connections = kDefaultConnections;
  bool quiet = false;
  app.add_option("ADDRESS", addresses,
                 "the address of a book's start page, e.g. http://HOST/shelf/vol7/1/Default.html");
  app.add_option("-i,--input", listFile, "a file of addresses, one a line, # starts a comment")
      ->check(CLI::ExistingFile);
  app.add_option("-C,--directory", directory,
                 "the folder that receives the book folders (default: the current directory)")
      ->check(CLI::ExistingDirectory);
  app.add_option("-j,--connections", connections,
                 "parallel connections to the server (default 6; 1 fetches one file at a time)")
      ->check(CLI::Range(1, kMaxConnections));
  app.add_flag("-q,--quiet", quiet, "print nothing but failures");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return kExitUnusable;
  }
  if (!listFile.empty() && !ReadAddressList(listFile, addresses)) {
    std::cerr << texts::kCannotReadList << listFile << std::endl;
    return kExitUnusable;
  }
  if (addresses.empty()) {
    std::cerr << texts::kNoAddress << '\n' << app.help() << std::flush;
    return kExitUnusable;
  }

  StartProgram();
  CancelToken stop;
  CancelOnStopSignals(stop);

  int worst = kExitComplete;
  for (const Text& address : addresses) {
    CliServices services(address, std::cout, StdoutIsTerminal(), quiet);
    const FetchReport report =
        RunLiveBookFetch(services, LiveSettings{directory, &stop, connections});
    if (report.addressUnusable) {
      std::cerr << address << '\n' << report.addressProblem << std::endl;
      worst = std::max(worst, kExitUnusable);
      continue;
    }
    PrintSummary(report, quiet);
    if (report.cancelled) return StopExitCode() != 0 ? StopExitCode() : 130;
    if (!report.Complete()) worst = std::max(worst, kExitSomeFailed);
  }
  return worst;
}
