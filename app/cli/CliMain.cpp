// bookfetch-cli: the book fetch from a terminal.

#include <CLI/CLI.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <utility>
#include <system_error>

#include "app/BookFetch.h"
#include "app/ProgramLifetime.h"
#include "app/ReaderFiles.h"
#include "app/Texts.h"
#include "app/cli/CliServices.h"
#include "app/cli/Terminal.h"
#include "base/Path.h"
#include "http/Cookies.h"
#include "http/HttpRequest.h"
#include "http/Url.h"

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

// What was written, where, and what was left out. Pages that never arrived are named by the
// fetch summary already, so a fetch passes withMissing = false.
void PrintReaderSummary(const ReaderReport& report, const Text& bookFolder, bool withMissing) {
  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::absolute(PathFromText(bookFolder), ignored);
  for (const Text& file : report.written) {
    std::cout << texts::kReaderFile << TextFromPath(folder / PathFromText(file)) << '\n';
  }
  for (const auto& [format, pages] : {std::pair{"PDF", &report.leftOutOfPdf},
                                      std::pair{"CBZ", &report.leftOutOfCbz}}) {
    for (const ReaderLeftOut& page : *pages) {
      if (withMissing || page.reason != PageProblem::Missing) {
        std::cout << texts::LeftOutLine(format, page) << '\n';
      }
    }
  }
  for (const ReaderError& error : report.errors) std::cout << texts::NotWrittenLine(error) << '\n';
}

bool WriteFailed(const ReaderReport& report) {
  for (const ReaderError& error : report.errors) {
    if (error.kind == ReaderFileProblem::WriteFailed) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(Text(texts::kCliAbout) +
                   "\nCopies an online page-flipping book into a local book folder named after "
                   "pieces 4 and 5\n"
                   "of ADDRESS, inside DIR.",
               "bookfetch-cli");
  app.footer(
      "After the pages, the reader files go into the book folder: index.html (a page viewer that\n"
      "works offline in any browser), book.pdf (the page JPEGs unchanged) and, on request,\n"
      "book.cbz. Pages that cannot go into them are listed.\n"
      "Exit codes: 0 every file arrived; 1 some file failed or was refused (each is listed), or a\n"
      "reader file could not be written; 2 the address cannot name a book (nothing was created),\n"
      "the folder holds no page list, or the command line is wrong.");
  Text address;
  Text directory;
  Text formatList = kDefaultReaderFormatList;
  Text readerOnly;
  CLI::Option* addressOption = app.add_option(
      "ADDRESS", address,
      "the address of the book's start page, e.g. https://HOST/shelf/vol7/1/Default.html "
      "(http:// or https://)");
  app.add_option("-C,--directory", directory,
                 "the folder that receives the book folder (default: the current directory)")
      ->check(CLI::ExistingDirectory);
  app.add_option("--format", formatList,
                 "reader files to write: html, pdf, cbz, comma-separated; empty for none")
      ->capture_default_str();
  app.add_option("--reader-only", readerOnly,
                 "(re)write the reader files of BOOK_FOLDER, fetched before, without the network")
      ->option_text("BOOK_FOLDER")
      ->check(CLI::ExistingDirectory)
      ->excludes(addressOption);
  Text referer;
  Text userAgent;
  Text cookieText;
  Text cookieFile;
  CLI::Option* refererOption = app.add_option(
      "--referer", referer,
      "the Referer sent with every file after the start page (default: the start page's "
      "address; empty: none)");
  app.add_option("--user-agent", userAgent, "the User-Agent sent with every request");
  app.add_option("--cookie", cookieText,
                 "cookies for the start page's host, as 'NAME=VALUE; NAME2=VALUE2'");
  app.add_option("--load-cookies", cookieFile,
                 "a cookie file in the Netscape format (as browsers' export tools, wget and "
                 "curl write); each cookie goes only to the hosts and paths it names")
      ->check(CLI::ExistingFile);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return kExitUnusable;
  }

  const std::optional<ReaderFormats> formats = ParseReaderFormats(formatList);
  if (!formats) {
    std::cerr << texts::kUnknownFormat << formatList << std::endl;
    return kExitUnusable;
  }

  if (!readerOnly.empty()) {
    const std::optional<ReaderBook> book = ReaderBookIn(readerOnly);
    if (!book) {
      std::cerr << texts::kNoPageList << readerOnly << std::endl;
      return kExitUnusable;
    }
    const ReaderReport report = WriteReader(*book, *formats);
    PrintReaderSummary(report, readerOnly, true);
    return WriteFailed(report) ? kExitSomeFailed : kExitComplete;
  }
  if (addressOption->count() == 0) {
    std::cerr << app.help() << "ADDRESS or --reader-only is required" << std::endl;
    return kExitUnusable;
  }

  FetchSettings settings;
  settings.bookRoot = directory;
  settings.reader = *formats;
  if (refererOption->count() > 0) settings.referer = referer;
  settings.userAgent = userAgent;
  if (!cookieFile.empty()) {
    std::ifstream in(PathFromText(cookieFile), std::ios::binary);
    if (!in) {
      std::cerr << texts::kCookieFileUnreadable << cookieFile << std::endl;
      return kExitUnusable;
    }
    const Text contents{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    settings.cookies = ReadCookieFile(contents, now.count());
  }
  // A value that would start a header line of its own is refused before anything is sent.
  std::optional<Text> refused;
  for (const Cookie& cookie : settings.cookies) {
    if (!FitsOneHeaderLine(cookie.name) || !FitsOneHeaderLine(cookie.value)) {
      refused = "--load-cookies";
    }
  }
  if (!FitsOneHeaderLine(referer)) refused = "--referer";
  if (!FitsOneHeaderLine(userAgent)) refused = "--user-agent";
  if (!FitsOneHeaderLine(cookieText)) refused = "--cookie";
  if (!cookieText.empty()) {
    const std::optional<Url> start = ParseUrl(address);
    for (Cookie& cookie : CookiesForHost(cookieText, start ? start->host : Text())) {
      settings.cookies.push_back(std::move(cookie));
    }
  }
  if (refused) {
    std::cerr << texts::kHeaderValueRefused << *refused << std::endl;
    return kExitUnusable;
  }

  StartProgram();

  CliServices services(address, std::cout, StdoutIsTerminal());
  const FetchReport report = RunBookFetch(services, settings);
  if (report.addressUnusable) {
    std::cerr << report.addressProblem << std::endl;
    return kExitUnusable;
  }
  PrintSummary(report);
  if (report.reader) PrintReaderSummary(*report.reader, report.bookFolder, false);
  const bool readerFailed = report.reader && WriteFailed(*report.reader);
  return report.Complete() && !readerFailed ? kExitComplete : kExitSomeFailed;
}
