// bookfetch-cli: the book fetch from a terminal.

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "app/BookFetch.h"
#include "app/CliServices.h"
#include "app/ProgramLifetime.h"
#include "app/Terminal.h"
#include "net/GlobalSockets.h"
#include "net/SocketLibrary.h"

namespace {

// These match the help footer; 2 also covers a command line that fails to parse.
constexpr int kExitComplete = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUnusable = 2;

// The absolute path is taken with errors ignored. The address is printed only for entries that
// have one, so names refused before any request show just their name and reason.
void PrintSummary(const FetchReport& report) {
  std::error_code ignored;
  const std::filesystem::path folder =
      std::filesystem::absolute(std::filesystem::path(report.bookFolder), ignored);
  std::cout << "书籍目录：" << folder.string() << '\n'
            << "已下载：" << report.filesFetched << " / " << report.filesRequested << " 个文件\n";
  for (const FetchFailure& failure : report.failures) {
    std::cout << "失败：" << failure.name << "（" << failure.reason << "）";
    if (!failure.url.empty()) std::cout << ' ' << failure.url;
    std::cout << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(
      "把一本在线翻页电子书（首页、六个固定文件和页面列表中的每张页面图片）下载到本地的书籍目录。\n"
      "Copies an online page-flipping book into a local book folder named after pieces 4 and 5\n"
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

  // The same order as StartProgram: the objects are created, then the clean-up is registered, then
  // the socket library is started.
  CreateGlobalObjects();
  RegisterEndOfProgramCleanUp();
  bf::g_socketLibrary->Startup();

  CliServices services(address, std::cout, StdoutIsTerminal());
  // Aggregate initialisation sets only bookRoot, the first member; every other setting keeps its
  // default.
  const FetchReport report = RunBookFetch(services, FetchSettings{directory});
  // An unusable address writes only the problem text to stderr, with no summary.
  if (report.addressUnusable) {
    std::cerr << report.addressProblem << std::endl;
    return kExitUnusable;
  }
  PrintSummary(report);
  return report.Complete() ? kExitComplete : kExitSomeFailed;
}
