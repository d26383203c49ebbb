// bookfetch-cli: the book fetch from a terminal.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <utility>
#include <system_error>
#include <vector>

#include "app/ProgramLifetime.h"
#include "app/cli/CliObserver.h"
#include "app/cli/StopSignals.h"
#include "app/cli/Terminal.h"
#include "base/Path.h"
#include "base/Utf8.h"
#include "book/BookPlan.h"
#include "fetch/FetchBook.h"
#include "fetch/ReaderFiles.h"
#include "fetch/Texts.h"
#include "http/Cookies.h"
#include "http/HttpRequest.h"
#include "http/Url.h"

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
    std::cout << texts::kBookFolder << DisplayPath(folder) << '\n'
              << texts::kFetchedCount << report.filesFetched << " / " << report.filesRequested
              << texts::kFilesUnit << '\n';
  }
  for (const FetchFailure& failure : report.failures) {
    // Names, reasons and addresses come from the network: no control character goes out.
    std::cout << texts::kFailed << EscapeControls(failure.name) << "（"
              << EscapeControls(failure.reason) << "）";
    if (!failure.url.empty()) std::cout << ' ' << EscapeControls(failure.url);
    std::cout << '\n';
  }
  // Stopped in the reader files, the reader summary says so.
  if (report.cancelled && !(report.reader && report.reader->cancelled)) {
    std::cout << texts::kStopped << '\n';
  }
  std::cout.flush();
}

// One address a line; blank lines and lines starting with "#" are passed over.
bool ReadAddressList(const std::string& path, std::vector<Text>& addresses) {
  std::ifstream in(PathFromText(path), std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // The byte-order mark Notepad writes first, or a no-break space, is no part of a line.
    const Text address = TrimAddress(line);
    if (address.empty() || address.front() == '#') continue;
    addresses.push_back(address);
  }
  return true;
}

// What was written, where, and what was left out. Pages that never arrived are named by the
// fetch summary already, so a fetch passes withMissing = false. Quiet: only what failed.
void PrintReaderSummary(const ReaderReport& report, const Text& bookFolder, bool withMissing,
                        bool quiet = false) {
  if (quiet) {
    for (const ReaderError& error : report.errors) {
      if (error.kind == ReaderFileProblem::kWriteFailed) {
        std::cout << texts::NotWrittenLine(error) << '\n';
      }
    }
    if (report.cancelled) std::cout << texts::kReaderStopped << '\n';
    return;
  }
  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::absolute(PathFromText(bookFolder), ignored);
  for (const Text& file : report.written) {
    std::cout << texts::kReaderFile << DisplayPath(folder / PathFromText(file)) << '\n';
  }
  for (const auto& [format, pages] : {std::pair{"PDF", &report.leftOutOfPdf},
                                      std::pair{"CBZ", &report.leftOutOfCbz}}) {
    for (const ReaderLeftOut& page : *pages) {
      if (withMissing || page.reason != PageProblem::kMissing) {
        std::cout << texts::LeftOutLine(format, page) << '\n';
      }
    }
  }
  for (const ReaderError& error : report.errors) std::cout << texts::NotWrittenLine(error) << '\n';
  if (report.cancelled) std::cout << texts::kReaderStopped << '\n';
}

bool WriteFailed(const ReaderReport& report) {
  for (const ReaderError& error : report.errors) {
    if (error.kind == ReaderFileProblem::kWriteFailed) return true;
  }
  return false;
}

// A size as people write it: digits, then K, M or G (either case) for 1024, 1024², 1024³.
// None when it is not one, or above 2G: no file that large is fetched anyway.
std::optional<std::int64_t> ReadSize(const Text& text) {
  constexpr std::int64_t kLargest = 2LL << 30;
  std::size_t digits = text.find_first_not_of("0123456789");
  if (digits == Text::npos) digits = text.size();
  if (digits == 0 || digits > 10 || text.size() > digits + 1) return std::nullopt;
  int shift = 0;
  if (digits < text.size()) {
    switch (text[digits]) {
      case 'K': case 'k': shift = 10; break;
      case 'M': case 'm': shift = 20; break;
      case 'G': case 'g': shift = 30; break;
      default: return std::nullopt;
    }
  }
  const std::int64_t number = std::stoll(text.substr(0, digits));
  if (number > (kLargest >> shift)) return std::nullopt;
  return number << shift;
}

// The low-speed time: 0 to 3600 whole seconds.
std::optional<std::int64_t> ReadSeconds(const Text& text) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != Text::npos) {
    return std::nullopt;
  }
  const std::int64_t seconds = std::stoll(text);
  if (seconds > 3600) return std::nullopt;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(Text(texts::kCliAbout) +
                   "\nCopies online page-flipping books into local book folders named after "
                   "pieces 4 and 5\n"
                   "of each ADDRESS, inside DIR, one book after another.",
               "bookfetch-cli");
  app.footer(
      "After the pages, the reader files go into the book folder: index.html (a page viewer that\n"
      "works offline in any browser), book.pdf (the page JPEGs unchanged) and, on request,\n"
      "book.cbz. Pages that cannot go into them are listed.\n"
      "Exit codes: 0 every file arrived; 1 some file failed or was refused (each is listed), or a\n"
      "reader file could not be written; 2 an address cannot name a book (nothing was created\n"
      "for it), the folder holds no page list, or the command line is wrong; with several books,\n"
      "the worst of them. Ctrl-C stops within a second and keeps the partial files for the next\n"
      "run: 130 (SIGINT) or 143 (SIGTERM).");
  std::vector<Text> addresses;
  std::string listFile;
  Text directory;
  int connections = kDefaultFetchConnections;
  bool quiet = false;
  Text formatList = kDefaultReaderFormatList;
  Text readerOnly;
  CLI::Option* addressOption = app.add_option(
      "ADDRESS", addresses,
      "the address of a book's start page, e.g. https://HOST/shelf/vol7/1/Default.html "
      "(http:// or https://)");
  app.add_option("-i,--input", listFile, "a file of addresses, one a line, # starts a comment")
      ->check(CLI::ExistingFile);
  app.add_option("-C,--directory", directory,
                 "the folder that receives the book folders (default: the current directory)")
      ->check(CLI::ExistingDirectory);
  app.add_option("-j,--connections", connections,
                 "parallel connections to the server (default 6; 1 fetches one file at a time)")
      ->check(CLI::Range(1, kMaxFetchConnections));
  app.add_flag("-q,--quiet", quiet, "print nothing but failures");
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
  // Read as text and checked after parsing: CLI11's own range messages print the double's
  // limits in full.
  Text maxFileSize;
  std::vector<Text> lowSpeed;
  CLI::Option* maxFileSizeOption =
      app.add_option("--max-file-size", maxFileSize,
                     "a file larger than this is abandoned: 1 byte to 2G, K, M or G for KiB, "
                     "MiB, GiB (default 512M)")
          ->option_text("SIZE");
  app.add_option("--low-speed", lowSpeed,
                 "a file that moves fewer than BYTES in SECONDS (1 to 3600) is abandoned and "
                 "kept for a later run; BYTES as SIZE (default: 1024 30; 0 0: no limit)")
      ->option_text("BYTES SECONDS")
      ->expected(2)
      // Exactly two: a vector option would otherwise take the address after them too.
      ->allow_extra_args(false);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return kExitUnusable;
  }
  TransferLimits limits;
  if (maxFileSizeOption->count() > 0) {
    const std::optional<std::int64_t> size = ReadSize(maxFileSize);
    if (!size || *size < 1) {
      std::cerr << texts::kBadMaxFileSize << maxFileSize << std::endl;
      return kExitUnusable;
    }
    limits.maxFileSize = *size;
  }
  if (lowSpeed.size() == 2) {
    const std::optional<std::int64_t> bytes = ReadSize(lowSpeed[0]);
    const std::optional<std::int64_t> seconds = ReadSeconds(lowSpeed[1]);
    // 0 bytes turns the check off, whatever the time; a limit needs a time to measure over.
    if (!bytes || !seconds || (*bytes > 0 && *seconds == 0)) {
      std::cerr << texts::kBadLowSpeed << lowSpeed[0] << ' ' << lowSpeed[1] << std::endl;
      return kExitUnusable;
    }
    limits.lowSpeedBytes = *bytes;
    limits.lowSpeedTime = std::chrono::seconds(*seconds);
  }

  const std::optional<ReaderFormats> formats = ParseReaderFormats(formatList);
  if (!formats) {
    std::cerr << texts::kUnknownFormat << formatList << std::endl;
    return kExitUnusable;
  }

  if (!readerOnly.empty()) {
    if (!addresses.empty() || !listFile.empty()) {
      std::cerr << app.help() << "--reader-only takes no ADDRESS" << std::endl;
      return kExitUnusable;
    }
    const std::optional<ReaderBook> book = ReaderBookIn(readerOnly);
    if (!book) {
      std::cerr << texts::kNoPageList << readerOnly << std::endl;
      return kExitUnusable;
    }
    CancelToken stop;
    CancelOnStopSignals(stop);
    const ReaderReport report = WriteReader(*book, *formats, &stop);
    PrintReaderSummary(report, readerOnly, true, quiet);
    if (report.cancelled) return StopExitCode() != 0 ? StopExitCode() : 130;
    return WriteFailed(report) ? kExitSomeFailed : kExitComplete;
  }
  if (!listFile.empty() && !ReadAddressList(listFile, addresses)) {
    std::cerr << texts::kCannotReadList << listFile << std::endl;
    return kExitUnusable;
  }
  if (addresses.empty()) {
    std::cerr << texts::kNoAddress << '\n' << app.help() << std::flush;
    return kExitUnusable;
  }

  FetchSettings settings;
  settings.bookRoot = directory;
  settings.reader = *formats;
  settings.connections = connections;
  if (refererOption->count() > 0) settings.requests.referer = referer;
  settings.requests.userAgent = userAgent;
  settings.requests.limits = limits;
  std::vector<Cookie> fileCookies;
  if (!cookieFile.empty()) {
    std::ifstream in(PathFromText(cookieFile), std::ios::binary);
    if (!in) {
      std::cerr << texts::kCookieFileUnreadable << cookieFile << std::endl;
      return kExitUnusable;
    }
    const Text contents{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    fileCookies = ReadCookieFile(contents, now.count());
  }
  // A value that would start a header line of its own is refused before anything is sent.
  std::optional<Text> refused;
  for (const Cookie& cookie : fileCookies) {
    if (!FitsOneHeaderLine(cookie.name) || !FitsOneHeaderLine(cookie.value)) {
      refused = "--load-cookies";
    }
  }
  if (!FitsOneHeaderLine(referer)) refused = "--referer";
  if (!FitsOneHeaderLine(userAgent)) refused = "--user-agent";
  if (!FitsOneHeaderLine(cookieText)) refused = "--cookie";
  if (refused) {
    std::cerr << texts::kHeaderValueRefused << *refused << std::endl;
    return kExitUnusable;
  }

  StartProgram();
  CancelToken stop;
  CancelOnStopSignals(stop);
  settings.cancel = &stop;

  int worst = kExitComplete;
  for (const Text& address : addresses) {
    // --cookie names cookies for each book's own host.
    settings.requests.cookies = fileCookies;
    if (!cookieText.empty()) {
      const std::optional<Url> start = ParseUrl(TrimAddress(address));
      // Given for an https page, they never go over plain http.
      for (Cookie& cookie : CookiesForHost(cookieText, start ? start->host : Text(),
                                           start && start->scheme == "https")) {
        settings.requests.cookies.push_back(std::move(cookie));
      }
    }
    CliObserver observer(std::cout, StdoutIsTerminal(), quiet);
    const FetchReport report = FetchBook(address, settings, observer);
    if (report.addressUnusable) {
      std::cerr << EscapeControls(address) << '\n' << report.addressProblem << std::endl;
      worst = std::max(worst, kExitUnusable);
      continue;
    }
    if (!report.folderProblem.empty()) {
      std::cerr << report.folderProblem << std::endl;
      worst = std::max(worst, kExitSomeFailed);
      continue;
    }
    PrintSummary(report, quiet);
    if (report.reader) PrintReaderSummary(*report.reader, report.bookFolder, false, quiet);
    if (report.cancelled) return StopExitCode() != 0 ? StopExitCode() : 130;
    const bool readerFailed = report.reader && WriteFailed(*report.reader);
    if (!report.Complete() || readerFailed) worst = std::max(worst, kExitSomeFailed);
  }
  return worst;
}
