// bookfetch-cli: the book fetch from a terminal.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "app/ProgramLifetime.h"
#include "app/cli/CliConsole.h"
#include "app/cli/CliObserver.h"
#include "app/cli/CliOptions.h"
#include "app/cli/CliTrace.h"
#include "app/cli/StopSignals.h"
#include "app/cli/Terminal.h"
#include "base/Language.h"
#include "base/Path.h"
#include "base/Utf8.h"
#include "book/BookPlan.h"
#include "fetch/FetchBook.h"
#include "fetch/ReaderFiles.h"
#include "fetch/Texts.h"
#include "http/Cookies.h"
#include "http/Url.h"

using namespace bf;

namespace {

void PrintSummary(const FetchReport& report, bool quiet) {
  // Stopped before the book's files were asked for (while the manifest came, say): there is
  // nothing to count.
  if (report.cancelled && !report.tally) {
    std::cout << texts::kStopped << '\n';
    std::cout.flush();
    return;
  }
  std::error_code ignored;
  const std::filesystem::path folder =
      std::filesystem::absolute(PathFromText(report.bookFolder), ignored);
  if (!quiet) {
    std::cout << texts::kBookFolder << DisplayPath(folder) << '\n';
    if (report.tally) {
      const FetchTally& tally = *report.tally;
      std::cout << texts::FilesFetchedText(report.filesFetched, tally) << '\n';
      // The whole book is counted: what a stop left is said apart.
      const int notFetched = tally.filesListed - report.filesRequested;
      if (report.cancelled && (notFetched > 0 || tally.stagesLeft)) {
        std::cout << texts::NotFetchedText(notFetched, tally.stagesLeft) << '\n';
      }
    }
  }
  for (const FetchFailure& failure : report.failures) {
    // Names, reasons and addresses come from the network: no control character goes out.
    std::cout << texts::kFailed << EscapeControls(failure.name)
              << texts::InBrackets(failure.reason);
    if (!failure.url.empty()) std::cout << ' ' << EscapeControls(failure.url);
    std::cout << '\n';
  }
  for (const FetchFailure& note : report.notes) {
    if (quiet) break;
    std::cout << texts::kNote << EscapeControls(note.name) << texts::InBrackets(note.reason);
    if (!note.url.empty()) std::cout << ' ' << EscapeControls(note.url);
    std::cout << '\n';
  }
  // Stopped in the reader files, the reader summary says so.
  if (report.cancelled && !(report.reader && report.reader->cancelled)) {
    std::cout << texts::kStopped << '\n';
  }
  std::cout.flush();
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
  if (report.convertedForPdf > 0) std::cout << texts::ConvertedLine(report.convertedForPdf) << '\n';
  for (const ReaderError& error : report.errors) std::cout << texts::NotWrittenLine(error) << '\n';
  if (report.cancelled) std::cout << texts::kReaderStopped << '\n';
}

bool WriteFailed(const ReaderReport& report) {
  for (const ReaderError& error : report.errors) {
    if (error.kind == ReaderFileProblem::kWriteFailed) return true;
  }
  return false;
}

// The exit code of a run a signal stopped: 130 for SIGINT, 143 for SIGTERM.
int StoppedExitCode() { return StopExitCode() != 0 ? StopExitCode() : 130; }

// --reader-only: the reader files of a book fetched before, without the network.
int RewriteReaderFiles(const Text& bookFolder, const ReaderFormats& formats, bool quiet) {
  Text problem;
  const std::optional<ReaderBook> book = ReaderBookIn(bookFolder, &problem);
  if (!book) {
    std::cerr << problem << std::endl;
    return kExitUnusable;
  }
  CancelToken stop;
  CancelOnStopSignals(stop);
  const ReaderReport report = WriteReader(*book, formats, &stop);
  PrintReaderSummary(report, bookFolder, true, quiet);
  if (report.cancelled) return StoppedExitCode();
  return WriteFailed(report) ? kExitSomeFailed : kExitComplete;
}

// The cookies of one book: those of --load-cookies, then --cookie's for the book's own host.
std::vector<Cookie> CookiesFor(const Text& address, const std::vector<Cookie>& fileCookies,
                               const Text& cookieText) {
  std::vector<Cookie> cookies = fileCookies;
  if (!cookieText.empty()) {
    const std::optional<Url> start = ParseUrl(TrimAddress(address));
    // Given for an https page, they never go over plain http.
    for (Cookie& cookie : CookiesForHost(cookieText, start ? start->host : Text(),
                                         start && start->scheme == "https")) {
      cookies.push_back(std::move(cookie));
    }
  }
  return cookies;
}

struct BookExit {
  int code = kExitComplete;
  bool stopped = false;  // a signal stopped it: the run ends with code
};

// Fetches one book and prints what came of it: the summary last, with the time and bytes.
BookExit FetchOne(const Text& address, FetchSettings settings, const CliOptions& options,
                  CliConsole& console) {
  CliObserver observer(console, options.quiet, options.verbose > 0);
  CliTrace trace(console, options.verbose);
  if (options.verbose > 0) settings.requests.trace = &trace;
  const FetchReport report = FetchBook(address, settings, observer);
  // The summary starts on a line of its own, below the last progress line (and the ^C a
  // terminal echoes after it).
  console.EndProgress();
  if (report.addressUnusable) {
    std::cerr << EscapeControls(address) << '\n' << report.addressProblem << std::endl;
    return {kExitUnusable};
  }
  if (!report.rangeProblem.empty()) {
    std::cerr << EscapeControls(address) << '\n' << report.rangeProblem << std::endl;
    return {kExitUnusable};
  }
  if (!report.folderProblem.empty() || !report.runProblem.empty()) {
    std::cerr << (report.runProblem.empty() ? report.folderProblem : report.runProblem)
              << std::endl;
    return {kExitSomeFailed};
  }
  PrintSummary(report, options.quiet);
  if (report.reader) PrintReaderSummary(*report.reader, report.bookFolder, false, options.quiet);
  if (report.tally && !options.quiet) std::cout << texts::TotalsText(*report.tally) << std::endl;
  if (report.cancelled) return {StoppedExitCode(), true};
  const bool readerFailed = report.reader && WriteFailed(*report.reader);
  return {!report.Complete() || readerFailed ? kExitSomeFailed : kExitComplete};
}

// One book after another; the exit code is the worst of them, and a stop ends the run.
int FetchBooks(const CheckedOptions& checked, FetchSettings settings, const CliOptions& options) {
  StartProgram();
  CancelToken stop;
  CancelOnStopSignals(stop);
  settings.cancel = &stop;
  int worst = kExitComplete;
  CliConsole console(std::cout, StdoutIsTerminal(), TerminalWidth);
  for (const Text& address : checked.addresses) {
    settings.requests.cookies = CookiesFor(address, checked.fileCookies, options.cookieText);
    const BookExit book = FetchOne(address, settings, options, console);
    if (book.stopped) return book.code;
    worst = std::max(worst, book.code);
  }
  return worst;
}

int Main(int argc, char** argv) {
  CliOptions options;
  const std::unique_ptr<CLI::App> app = DescribeCommandLine(options);
  if (const std::optional<int> exitCode = ParseCommandLine(*app, argc, argv, options)) {
    return *exitCode;
  }
  const std::optional<CheckedOptions> checked = CheckOptions(options, *app);
  if (!checked) return kExitUnusable;
  if (!options.readerOnly.empty()) {
    return RewriteReaderFiles(options.readerOnly, checked->formats, options.quiet);
  }
  return FetchBooks(*checked, MakeFetchSettings(options, *checked), options);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any text is made: the help too speaks the user's language.
  SetTextLanguage(UserLanguage());
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cerr << texts::kOutOfMemory << std::endl;
    return kExitSomeFailed;
  }
}
