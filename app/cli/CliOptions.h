#pragma once
// The command line of bookfetch-cli: what it says, and whether it names a run.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/Text.h"
#include "book/PageRange.h"
#include "fetch/FetchReport.h"
#include "fetch/ReaderFiles.h"
#include "http/Cookies.h"
#include "http/HostAddresses.h"
#include "http/RequestSettings.h"

namespace CLI {
class App;
}

namespace bf {

inline constexpr int kExitComplete = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUnusable = 2;

// The command line as typed; CLI11 fills it in.
struct CliOptions {
  std::vector<Text> addresses;
  Text listFile;
  Text directory;
  Text connectionsText;  // read as text and checked after parsing, as --rate is
  bool connectionsGiven = false;
  bool quiet = false;
  int verbose = 0;  // -v: each request, --verbose twice: every header too
  bool http11Only = false;
  Text formatList = kDefaultReaderFormatList;
  Text readerOnly;
  Text referer;
  bool refererGiven = false;
  bool userAgentGiven = false;  // an empty --user-agent sends none, no --user-agent the default  //
                                // an empty --referer sends none, no --referer the start page
  Text userAgent;
  Text cookieText;
  Text cookieFile;
  // Read as text and checked after parsing: CLI11's own range messages print the double's
  // limits in full.
  Text maxFileSize;
  bool maxFileSizeGiven = false;
  std::vector<Text> lowSpeed;
  Text rate;  // read as text too, checked after parsing
  bool rateGiven = false;
  Text size = "max";  // --size: "max" or pixels on a page's longer side, checked after parsing
  Text pages;         // --pages, checked after parsing
  bool pagesGiven = false;
  std::vector<Text> resolve;  // --resolve HOST:PORT:ADDRESS, each checked after parsing
};

// What the checks read out of the options.
struct CheckedOptions {
  ReaderFormats formats{false, false, false};
  TransferLimits limits;
  double maxRequestsPerSecond = 0;  // --rate; 0: no limit
  std::int64_t longestSide = 0;     // --size; 0: max
  std::optional<PageRange> pages;   // --pages
  int connections = 0;              // -j; 0: not given
  HostAddresses hostAddresses;      // --resolve
  std::vector<Text> addresses;      // the ADDRESS arguments, then the list file's
  std::vector<Cookie> fileCookies;  // --load-cookies
};

// The command line's options, help text and footer, each bound to its field of options.
std::unique_ptr<CLI::App> DescribeCommandLine(CliOptions& options);
// What --version prints: the name, the version, the libraries it was built with.
Text VersionText();

// The exit code when the program ends here: after --help (0), or after a message about a
// command line CLI11 refuses (2).
std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv, CliOptions& options);

// The checks CLI11 leaves to the program; a refusal prints its message and gives none (exit 2).
// With --reader-only: the sizes, times, rate and formats, and that no address comes with it.
std::optional<CheckedOptions> CheckOptions(const CliOptions& options, const CLI::App& app);

// The settings every book of the run shares; the cookies and the stop come with each book.
FetchSettings MakeFetchSettings(const CliOptions& options, const CheckedOptions& checked);

}  // namespace bf
