// bookfetch-cli: the book fetch from a terminal.

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "app/BookFetch.h"
#include "app/ProgramLifetime.h"
#include "app/Texts.h"
#include "app/cli/CliServices.h"
#include "app/cli/Terminal.h"
#include "base/Path.h"

using namespace bf;

namespace {

constexpr int kExitComplete = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUnusable = 2;

void PrintSummary(const FetchReport& report) {
  std::error_code ignored;
  const std::filesystem::path folder =
      std::filesystem::absolute(PathFromText(report.bookFolder), ignored);
  std::cout << texts::kBookFolder << TextFromPath(folder) << '\n'
            << texts::kFetchedCount << report.filesFetched << " / " << report.filesRequested
            << texts::kFilesUnit << '\n';
  for (const FetchFailure& failure : report.failures) {
    std::cout << texts::kFailed << failure.name << "（" << failure.reason << "）";
    if (!failure.url.empty()) std::cout << ' ' << failure.url;
    std::cout << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(Text(texts::kCliAbout) +
                   "\nCopies an online page-flipping book into a local book folder named after "
                   "pieces 4 and 5\n"
                   "of ADDRESS, inside DIR.",
               "bookfetch-cli");
  app.footer(
      "Exit codes: 0 every file arrived; 1 some file failed or was refused (each is listed);\n"
      "2 the address cannot name a book (nothing was created) or the command line is wrong.");
  Text address;
  Text directory;
  app.add_option("ADDRESS", address,
                 "the address of the book's start page, e.g. http://HOST/shelf/vol7/1/Default.html")
      ->required();
  app.add_option("-C,--directory", directory,
                 "the folder that receives the book folder (default: the current directory)")
      ->check(CLI::ExistingDirectory);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return kExitUnusable;
  }

  StartProgram();

  CliServices services(address, std::cout, StdoutIsTerminal());
  const FetchReport report = RunBookFetch(services, FetchSettings{directory});
  if (report.addressUnusable) {
    std::cerr << report.addressProblem << std::endl;
    return kExitUnusable;
  }
  PrintSummary(report);
  return report.Complete() ? kExitComplete : kExitSomeFailed;
}
