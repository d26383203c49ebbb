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
#include "fetch/FetchBook.h"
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

// -j: a whole number from 1 to kMaxFetchConnections; 0 when not given (the protocol decides).
std::optional<int> CheckConnections(const CliOptions& options) {
  if (!options.connectionsGiven) return 0;
  const Text& text = options.connectionsText;
  int connections = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), connections);
  if (error != std::errc() || end != text.data() + text.size() || connections < 1 ||
      connections > kMaxFetchConnections) {
    std::cerr << texts::kBadConnections << text << std::endl;
    return std::nullopt;
  }
  return connections;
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
      texts::CliAboutText(kIiifRequestsPerSecond, kIiifConnections), "bookfetch-cli");
  app->footer(Text(texts::kCliFooter));
  // The parser's own words in the program's language; the values are named by their meaning,
  // not by the checks behind them.
  const std::shared_ptr<CLI::Formatter> formatter = std::make_shared<CLI::Formatter>();
  formatter->label("Usage", Text(texts::kHelpUsage));
  formatter->label("OPTIONS", Text(texts::kHelpOptionsLabel));
  formatter->label("Positionals", Text(texts::kHelpPositionals));
  formatter->column_width(24);
  app->formatter(formatter);
  app->option_defaults()->group(Text(texts::kHelpOptionsGroup));
  app->set_help_flag("-h,--help", Text(texts::kHelpHelp));
  // Unknown arguments are named in the program's words, after parsing.
  app->allow_extras();
  app->add_option("ADDRESS", options.addresses, Text(texts::kHelpAddress))->option_text("...");
  app->add_option("-i,--input", options.listFile, Text(texts::kHelpInput))->option_text("FILE");
  app->add_option("-C,--directory", options.directory, Text(texts::kHelpDirectory))
      ->option_text("DIR");
  app->add_option("-j,--connections", options.connectionsText, Text(texts::kHelpConnections))
      ->option_text("N");
  app->add_flag("-q,--quiet", options.quiet, Text(texts::kHelpQuiet));
  app->add_flag("-v,--verbose", options.verbose, Text(texts::kHelpVerbose));
  app->set_version_flag("-V,--version", VersionText(), Text(texts::kHelpVersion));
  app->add_flag("--http1.1", options.http11Only, Text(texts::kHelpHttp11));
  app->add_option("--format", options.formatList, Text(texts::kHelpFormat))
      ->option_text("LIST [" + Text(kDefaultReaderFormatList) + "]");
  app->add_option("--reader-only", options.readerOnly, Text(texts::kHelpReaderOnly))
      ->option_text("BOOK_FOLDER");
  app->add_option("--referer", options.referer, Text(texts::kHelpReferer))->option_text("URL");
  app->add_option("--user-agent", options.userAgent, Text(texts::kHelpUserAgent))
      ->option_text("TEXT");
  app->add_option("--cookie", options.cookieText, Text(texts::kHelpCookie))->option_text("COOKIES");
  app->add_option("--load-cookies", options.cookieFile, Text(texts::kHelpLoadCookies))
      ->option_text("FILE");
  app->add_option("--max-file-size", options.maxFileSize, Text(texts::kHelpMaxFileSize))
      ->option_text("SIZE");
  app->add_option("--low-speed", options.lowSpeed, Text(texts::kHelpLowSpeed))
      ->option_text("BYTES SECONDS")
      ->expected(2)
      // Exactly two: a vector option would otherwise take the address after them too.
      ->allow_extra_args(false);
  app->add_option("--size", options.size, Text(texts::kHelpSize))->option_text("max|N");
  app->add_option("--pages", options.pages, Text(texts::kHelpPages))->option_text("RANGES");
  app->add_option("--rate", options.rate, texts::RateHelpText(kIiifRequestsPerSecond))
      ->option_text("N");
  app->add_option("--resolve", options.resolve, Text(texts::kHelpResolve))
      ->option_text("HOST:PORT:ADDRESS")
      ->take_all()
      ->allow_extra_args(false);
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
  } catch (const CLI::ArgumentMismatch& error) {
    // "--rate: 1 required TEXT missing": the option, in the program's words.
    const std::string what = error.what();
    std::cerr << texts::kMissingValue << what.substr(0, what.find(':')) << '\n'
              << texts::kSeeHelp << std::endl;
    return kExitUnusable;
  } catch (const CLI::ParseError& error) {
    // The parser's reason is its own English; what is wrong and where to look is ours.
    std::cerr << texts::kBadCommandLine << error.what() << '\n' << texts::kSeeHelp << std::endl;
    return kExitUnusable;
  }
  if (!app.remaining().empty()) {
    Text unknown;
    for (const std::string& argument : app.remaining()) {
      unknown += (unknown.empty() ? "" : " ") + argument;
    }
    std::cerr << texts::kUnknownArguments << unknown << '\n' << texts::kSeeHelp << std::endl;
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
  for (const Text& given : options.resolve) {
    const std::optional<std::pair<Text, Text>> entry = ParseHostAddress(given);
    if (!entry) {
      std::cerr << texts::kBadResolve << given << std::endl;
      return std::nullopt;
    }
    checked.hostAddresses[entry->first] = entry->second;
  }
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
  const std::optional<int> connections = CheckConnections(options);
  if (!connections) return std::nullopt;
  checked.connections = *connections;
  if (!options.readerOnly.empty()) {
    if (!options.addresses.empty() || !options.listFile.empty()) {
      std::cerr << texts::kNoAddressWithReaderOnly << '\n' << texts::kSeeHelp << std::endl;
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
  if (checked.connections > 0) settings.connections = checked.connections;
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
  settings.requests.hostAddresses = checked.hostAddresses;
  settings.longestSide = checked.longestSide;
  settings.pages = checked.pages;
  return settings;
}

}  // namespace bf
