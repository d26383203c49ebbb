#include "app/cli/CliOptions.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/ProgramVersion.h"
#include "base/Path.h"
#include "book/BookPlan.h"
#include "book/IiifImageChoice.h"
#include "fetch/Texts.h"
#include "http/HttpRequest.h"

namespace bf {

namespace {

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
      case 'K':
      case 'k':
        shift = 10;
        break;
      case 'M':
      case 'm':
        shift = 20;
        break;
      case 'G':
      case 'g':
        shift = 30;
        break;
      default:
        return std::nullopt;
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

// --max-file-size and --low-speed.
std::optional<TransferLimits> CheckLimits(const CliOptions& options) {
  TransferLimits limits;
  if (options.maxFileSizeGiven) {
    const std::optional<std::int64_t> size = ReadSize(options.maxFileSize);
    if (!size || *size < 1) {
      std::cerr << texts::kBadMaxFileSize << options.maxFileSize << std::endl;
      return std::nullopt;
    }
    limits.maxFileSize = *size;
  }
  const std::vector<Text>& lowSpeed = options.lowSpeed;
  if (lowSpeed.size() == 2) {
    const std::optional<std::int64_t> bytes = ReadSize(lowSpeed[0]);
    const std::optional<std::int64_t> seconds = ReadSeconds(lowSpeed[1]);
    // 0 bytes turns the check off, whatever the time; a limit needs a time to measure over.
    if (!bytes || !seconds || (*bytes > 0 && *seconds == 0)) {
      std::cerr << texts::kBadLowSpeed << lowSpeed[0] << ' ' << lowSpeed[1] << std::endl;
      return std::nullopt;
    }
    limits.lowSpeedBytes = *bytes;
    limits.lowSpeedTime = std::chrono::seconds(*seconds);
  }
  return limits;
}

// --rate: a positive number, with a fraction or an exponent if wanted (0.5, 2e1); 0 when not
// given, none when it is no such number.
std::optional<double> CheckRate(const CliOptions& options) {
  if (!options.rateGiven) return 0.0;
  const Text& text = options.rate;
  double rate = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(rate) ||
      rate <= 0) {
    std::cerr << texts::kBadRate << text << std::endl;
    return std::nullopt;
  }
  return rate;
}

// --size: "max" (in any letter case) or 1 to 65500 pixels; 0 for max, none when it is neither.
std::optional<std::int64_t> CheckSize(const CliOptions& options) {
  const Text& text = options.size;
  if (AsciiLowerCase(text) == "max") return 0;
  std::int64_t pixels = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pixels);
  if (error != std::errc() || end != text.data() + text.size() || pixels < 1 ||
      pixels > kIiifMaxJoinedSide) {
    std::cerr << texts::kBadSize << text << std::endl;
    return std::nullopt;
  }
  return pixels;
}

// One address a line; blank lines and lines starting with "#" are passed over.
bool ReadAddressList(const Text& path, std::vector<Text>& addresses) {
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

// The ADDRESS arguments, then those of the list file; none is a refusal.
std::optional<std::vector<Text>> CheckAddresses(const CliOptions& options, const CLI::App& app) {
  std::vector<Text> addresses = options.addresses;
  if (!options.listFile.empty() && !ReadAddressList(options.listFile, addresses)) {
    std::cerr << texts::kCannotReadList << options.listFile << std::endl;
    return std::nullopt;
  }
  if (addresses.empty()) {
    std::cerr << texts::kNoAddress << '\n' << app.help() << std::flush;
    return std::nullopt;
  }
  return addresses;
}

// The cookies of --load-cookies that have not expired; none without it.
std::optional<std::vector<Cookie>> ReadFileCookies(const Text& cookieFile) {
  if (cookieFile.empty()) return std::vector<Cookie>();
  std::ifstream in(PathFromText(cookieFile), std::ios::binary);
  if (!in) {
    std::cerr << texts::kCookieFileUnreadable << cookieFile << std::endl;
    return std::nullopt;
  }
  const Text contents{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return ReadCookieFile(contents, now.count());
}

// A value that would start a header line of its own is refused before anything is sent.
// With several, the last option of the list below is named.
bool CheckHeaderValues(const CliOptions& options, const std::vector<Cookie>& fileCookies) {
  std::optional<Text> refused;
  for (const Cookie& cookie : fileCookies) {
    if (!FitsOneHeaderLine(cookie.name) || !FitsOneHeaderLine(cookie.value)) {
      refused = "--load-cookies";
    }
  }
  if (!FitsOneHeaderLine(options.referer)) refused = "--referer";
  if (!FitsOneHeaderLine(options.userAgent)) refused = "--user-agent";
  if (!FitsOneHeaderLine(options.cookieText)) refused = "--cookie";
  if (refused) {
    std::cerr << texts::kHeaderValueRefused << *refused << std::endl;
    return false;
  }
  return true;
}

}  // namespace

Text VersionText() { return ProgramVersionText("bookfetch-cli"); }

std::unique_ptr<CLI::App> DescribeCommandLine(CliOptions& options) {
  auto app = std::make_unique<CLI::App>(
      Text(texts::kCliAbout) +
          "\nCopies online page-flipping books into local book folders named after "
          "pieces 4 and 5\n"
          "of each ADDRESS, inside DIR, one book after another.",
      "bookfetch-cli");
  app->footer(
      "After the pages, the reader files go into the book folder: index.html (a page viewer that\n"
      "works offline in any browser), book.pdf (the page JPEGs unchanged) and, on request,\n"
      "book.cbz. Pages that cannot go into them are listed.\n"
      "Exit codes: 0 every file arrived; 1 some file failed or was refused (each is listed), or a\n"
      "reader file could not be written; 2 an address cannot name a book (nothing was created\n"
      "for it), the folder holds no page list, or the command line is wrong; with several books,\n"
      "the worst of them. Ctrl-C stops within a second and keeps the partial files for the next\n"
      "run: 130 (SIGINT) or 143 (SIGTERM).");
  CLI::Option* addressOption = app->add_option(
      "ADDRESS", options.addresses,
      "the address of a book's start page, e.g. https://HOST/shelf/vol7/1/Default.html "
      "(http:// or https://)");
  app->add_option("-i,--input", options.listFile,
                  "a file of addresses, one a line, # starts a comment")
      ->check(CLI::ExistingFile);
  app->add_option("-C,--directory", options.directory,
                  "the folder that receives the book folders, made (with its parents) when "
                  "missing (default: the current directory)")
      ->check(CLI::NonexistentPath | CLI::ExistingDirectory);
  app->add_option("-j,--connections", options.connections,
                  "parallel connections to the server (default 6; 1 fetches one file at a time)")
      ->check(CLI::Range(1, kMaxFetchConnections));
  app->add_flag("-q,--quiet", options.quiet, "print nothing but failures");
  app->set_version_flag("-V,--version", VersionText(),
                        "print the version and the libraries it was built with, then exit");
  app->add_flag("--http1.1", options.http11Only,
                "speak HTTP/1.1 only (default: HTTP/2 with HTTPS servers that choose it, all "
                "files of a book over one connection)");
  app->add_option("--format", options.formatList,
                  "reader files to write: html, pdf, cbz, comma-separated; empty for none")
      ->capture_default_str();
  app->add_option("--reader-only", options.readerOnly,
                  "(re)write the reader files of BOOK_FOLDER, fetched before, without the network")
      ->option_text("BOOK_FOLDER")
      ->check(CLI::ExistingDirectory)
      ->excludes(addressOption);
  app->add_option("--referer", options.referer,
                  "the Referer sent with every file after the start page (default: the start "
                  "page's address; empty: none)");
  app->add_option("--user-agent", options.userAgent,
                  "the User-Agent sent with every request (default: BookFetch/VERSION; "
                  "empty: none)");
  app->add_option("--cookie", options.cookieText,
                  "cookies for the start page's host, as 'NAME=VALUE; NAME2=VALUE2'");
  app->add_option("--load-cookies", options.cookieFile,
                  "a cookie file in the Netscape format (as browsers' export tools, wget and "
                  "curl write); each cookie goes only to the hosts and paths it names")
      ->check(CLI::ExistingFile);
  app->add_option("--max-file-size", options.maxFileSize,
                  "a file larger than this is abandoned: 1 byte to 2G, K, M or G for KiB, "
                  "MiB, GiB (default 512M)")
      ->option_text("SIZE");
  app->add_option("--low-speed", options.lowSpeed,
                  "a file that moves fewer than BYTES in SECONDS (1 to 3600) is abandoned and "
                  "kept for a later run; BYTES as SIZE (default: 1024 30; 0 0: no limit)")
      ->option_text("BYTES SECONDS")
      ->expected(2)
      // Exactly two: a vector option would otherwise take the address after them too.
      ->allow_extra_args(false);
  app->add_option("--size", options.size,
                  "IIIF books: at most N pixels on a page's longer side, the smallest size the "
                  "image server gives at or above N, or the largest below it; max (the default) "
                  "is the largest it gives, joined from its tiles where it caps whole images")
      ->option_text("max|N");
  app->add_option("--pages", options.pages,
                  "fetch only these pages, e.g. 1-20,35,40- (counted from 1 in the book's order; "
                  "a IIIF page label that is unique may be a bound, as in ii-12); pages fetched "
                  "before stay, and the reader files hold the pages the book folder has")
      ->option_text("RANGES");
  app->add_option("--rate", options.rate,
                  "at most N requests a second to each server, retries and redirects included; "
                  "fractions allowed, e.g. 0.5 for one every 2 seconds (default: no limit)")
      ->option_text("N");
  return app;
}

std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv, CliOptions& options) {
  // "--format=" is the option with an empty value, as "--format ''" is; the parser would take
  // the next argument for its value instead.
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    if (i > 0 && argument.size() > 3 && argument.compare(0, 2, "--") == 0 &&
        argument.find('=') == argument.size() - 1) {
      arguments.push_back(argument.substr(0, argument.size() - 1));
      arguments.emplace_back();
    } else {
      arguments.push_back(argument);
    }
  }
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  try {
    app.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return kExitUnusable;
  }
  options.refererGiven = app.count("--referer") > 0;
  options.userAgentGiven = app.count("--user-agent") > 0;
  options.maxFileSizeGiven = app.count("--max-file-size") > 0;
  options.rateGiven = app.count("--rate") > 0;
  options.connectionsGiven = app.count("--connections") > 0;
  options.pagesGiven = app.count("--pages") > 0;
  return std::nullopt;
}

std::optional<CheckedOptions> CheckOptions(const CliOptions& options, const CLI::App& app) {
  CheckedOptions checked;
  const std::optional<TransferLimits> limits = CheckLimits(options);
  if (!limits) return std::nullopt;
  checked.limits = *limits;
  const std::optional<double> rate = CheckRate(options);
  if (!rate) return std::nullopt;
  checked.maxRequestsPerSecond = *rate;
  const std::optional<std::int64_t> size = CheckSize(options);
  if (!size) return std::nullopt;
  checked.longestSide = *size;
  if (options.pagesGiven) {
    checked.pages = ParsePageRange(options.pages);
    if (!checked.pages) {
      std::cerr << texts::kBadPages << options.pages << std::endl;
      return std::nullopt;
    }
  }
  const std::optional<ReaderFormats> formats = ParseReaderFormats(options.formatList);
  if (!formats) {
    std::cerr << texts::kUnknownFormat << options.formatList << std::endl;
    return std::nullopt;
  }
  checked.formats = *formats;
  if (!options.readerOnly.empty()) {
    if (!options.addresses.empty() || !options.listFile.empty()) {
      std::cerr << app.help() << "--reader-only takes no ADDRESS" << std::endl;
      return std::nullopt;
    }
    return checked;
  }
  std::optional<std::vector<Text>> addresses = CheckAddresses(options, app);
  if (!addresses) return std::nullopt;
  checked.addresses = std::move(*addresses);
  std::optional<std::vector<Cookie>> fileCookies = ReadFileCookies(options.cookieFile);
  if (!fileCookies || !CheckHeaderValues(options, *fileCookies)) return std::nullopt;
  checked.fileCookies = std::move(*fileCookies);
  // The folder the books go to is made when missing, as wget's -P does.
  if (!options.directory.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(PathFromText(options.directory), ec);
    if (ec || !std::filesystem::is_directory(PathFromText(options.directory), ec)) {
      std::cerr << texts::kCannotMakeFolder << options.directory << std::endl;
      return std::nullopt;
    }
  }
  return checked;
}

FetchSettings MakeFetchSettings(const CliOptions& options, const CheckedOptions& checked) {
  FetchSettings settings;
  settings.bookRoot = options.directory;
  settings.reader = checked.formats;
  if (options.connectionsGiven) settings.connections = options.connections;
  if (options.refererGiven) settings.requests.referer = options.referer;
  // Every request says who asks, unless told another name or none (--user-agent '').
  if (!options.userAgentGiven) {
    settings.requests.userAgent = DefaultUserAgent();
  } else if (options.userAgent.empty()) {
    settings.requests.withoutUserAgent = true;
  } else {
    settings.requests.userAgent = options.userAgent;
  }
  settings.requests.limits = checked.limits;
  settings.requests.http2 = !options.http11Only;
  settings.requests.maxRequestsPerSecond = checked.maxRequestsPerSecond;
  settings.longestSide = checked.longestSide;
  settings.pages = checked.pages;
  return settings;
}

}  // namespace bf
