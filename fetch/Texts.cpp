/*
 * Builds the words of a fetch's messages from two-language Phrase constants. Fill drops values
 * into each phrase's "{}" marks in order. The exported functions either pick a phrase by an enum
 * (address problems, fetch errors, page range problems, page problems, reader errors) or first
 * turn numbers into text (sizes, durations, rates, progress, tallies) and then fill. Lists of
 * failures and of pages left out of the PDF name a few entries and count the rest. EveryPhrase
 * gathers the phrases of this file, of the table in Texts.h, of the fetch error table and of the
 * offline viewer into one list.
 */
#include "fetch/Texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <string>

#include "base/Path.h"
#include "base/Utf8.h"
#include "http/FetchErrorTable.h"
#include "http/SocketConnection.h"
#include "reader/ViewerTexts.h"

namespace bf::texts {

namespace {

// Failure lists and left-out lists name at most this many entries, one per line, then add a single
// "more" line: with 8 failures, 5 are named and the last line says 3 more.
constexpr int kNamedFailures = 5;

// The texts made from pieces; "{}" marks where each value goes, in order, since the two
// languages put them in different places.
constexpr Phrase kAddressExample{
    "可用的地址有两种：\n"
    "  翻页书的首页，如 http://主机/目录/书名/1/Default.html\n"
    "  IIIF 书目清单，如 https://主机/iiif/书名/manifest.json",
    "Two kinds of address work:\n"
    "  a flipbook's start page, e.g. http://HOST/FOLDER/BOOK/1/Default.html\n"
    "  a IIIF manifest, e.g. https://HOST/iiif/BOOK/manifest.json"};
// Ends in a newline because AddressProblemText appends kAddressExample right after it; the other
// address phrases that end in "\n" are joined the same way.
constexpr Phrase kAddressNoScheme{"网页地址缺少开头的 http:// 或 https://，请加上。\n",
                                  "The address lacks its http:// or https://: add it.\n"};
constexpr Phrase kStartPageMissing{"无法取得书的首页：{}\n",
                                   "Could not get the book's start page: {}\n"};
constexpr Phrase kAddressEmpty{"请先在“网页地址”框中输入书的首页地址。",
                               "Enter the book's start page address in the Address box first."};
constexpr Phrase kAddressTooShort{"网页地址太短，得不到书名目录。\n",
                                  "The address is too short to give a book folder name.\n"};
constexpr Phrase kAddressNoBaseUrl{
    "网页地址中找不到书的文件夹（一个字符的目录，如 …/1/）。\n",
    "The address has no book folder (a one-character folder such as .../1/).\n"};
constexpr Phrase kAddressNoBookFolder{
    "网页地址的第 4、5 段都是空的，得不到书名目录。\n",
    "Pieces 4 and 5 of the address are both empty: no book folder name.\n"};
// Has no trailing newline, unlike its neighbours: AddressProblemText returns it alone, filled with
// the escaped folder name, without the example addresses.
constexpr Phrase kAddressFolderNotPlain{
    "由网页地址得到的书名目录“{}”不是普通的文件夹名。",
    "The book folder name \"{}\" made from the address is not a plain folder name."};
constexpr Phrase kAddressHostNotUsable{
    "网页地址中的主机名无法转换为域名：含有域名中不允许的字符，或某一段过长。\n",
    "The address's host name has no ASCII form: it holds a character a domain name cannot, or "
    "a part that is too long.\n"};
constexpr Phrase kAddressNotWeb{
    "网页地址应以 http:// 或 https:// 开头，不能含有用户名、密码或控制字符。\n",
    "The address must start with http:// or https:// and hold no user name, password or "
    "control character.\n"};

constexpr Phrase kCertificateDetail{"证书无法验证：{}", "Certificate not trusted: {}"};
constexpr Phrase kTlsDetail{"安全连接失败：{}", "Secure connection failed: {}"};
// First mark takes the error table's text, second the HTTP status number; FetchErrorText with a
// status uses it only for a positive status.
constexpr Phrase kWithStatus{"{}（{}）", "{} ({})"};
constexpr Phrase kNoAnswerWithin{"服务器在 {} 秒内没有响应",
                                 "No response from the server within {} s"};
constexpr Phrase kNotAnsweringWithin{
    "无法连接服务器（{} 秒内一再失败），不再向它请求",
    "Could not connect to the server (failed repeatedly for {} s); giving up on it"};
// Takes the wait already turned into words by Duration, not a count of seconds.
constexpr Phrase kAskedToWaitFor{
    "服务器要求 {} 后再试，这次不再向它请求",
    "The server asked to try again in {}; not asking it again this run"};
constexpr Phrase kHours{"{} 小时", "{} hours"};
constexpr Phrase kMinutes{"{} 分钟", "{} minutes"};
constexpr Phrase kSeconds{"{} 秒", "{} seconds"};
constexpr Phrase kSilentWithin{"服务器在 {} 秒内没有响应，不再向它请求",
                               "No response from the server within {} s; giving up on it"};

// Values go in as the phrase asks: the size given first, then the image's own size.
constexpr Phrase kServerCapped{"服务器只提供 {}×{}，原图 {}×{}",
                               "the server gives only {}x{}; the image is {}x{}"};
// The image's size comes first here, so TooLargeToJoinText passes its arguments in the other
// order.
constexpr Phrase kTooLargeToJoin{
    "原图 {}×{} 超过 JPEG 每边 65500 像素的上限，不能由图块拼成，只下载了服务器允许的 {}×{}",
    "the image is {}x{}, beyond the 65,500 pixels a side a JPEG holds, so its tiles cannot "
    "be joined; downloaded at {}x{}, the largest the server allows"};
constexpr Phrase kImageInfoUnusable{"图片服务器的说明 info.json 无法使用（{}），已按原方式下载",
                                    "the image server's info.json is of no use ({}); "
                                    "downloaded as before"};
constexpr Phrase kTileDamaged{"图块已损坏，下次运行时重新下载：{}",
                              "A tile is damaged and is fetched again on the next run: {}"};
constexpr Phrase kJoinFailed{"图块无法拼成页面：{}", "The tiles do not make a page: {}"};
constexpr Phrase kPaceLowered{"服务器要求放慢，现在每秒 {} 个请求",
                              "The server asked to slow down: now {} requests a second"};
constexpr Phrase kRangeNoPage{"--pages 所指的页面书中都没有（这本书共 {} 页）",
                              "--pages names no page of the book (it has {} pages)"};
constexpr Phrase kRangeUnknownLabel{"--pages：书中没有标为“{}”的页面",
                                    "--pages: no page is labelled \"{}\""};
constexpr Phrase kRangeAmbiguousLabel{"--pages：书中有多页标为“{}”，不能用作范围的端点",
                                      "--pages: several pages are labelled \"{}\"; it cannot "
                                      "bound a range"};

constexpr Phrase kProgressBar{"{} / {} 页  {}", "{} / {} pages  {}"};
// Shared by ProgressText and TallyText; kPagesFailed is appended right after it, hence its leading
// comma.
constexpr Phrase kPagesArrived{"{} / {} 页", "{} of {} pages"};
constexpr Phrase kPagesFailed{"，{} 页失败", ", {} failed"};
constexpr Phrase kTimeLeft{"剩余 {}", "ETA {}"};
constexpr Phrase kShortSeconds{"{} 秒", "{} s"};
constexpr Phrase kFilesArrived{"{} / {} 个文件", "{} of {} files"};
constexpr Phrase kSizeAndTime{"，{}，用时 {}", ", {} in {}"};
// Used in place of any other tally text when the tally says nothing changed.
constexpr Phrase kAllUpToDate{"{} 个文件均未改变", "all {} files up to date"};
constexpr Phrase kFetchedOfListed{"已下载：{} / {} 个文件", "Downloaded: {} / {} files"};
constexpr Phrase kAlsoUpToDate{"，{} 个未改变", ", {} up to date"};
constexpr Phrase kNotFetched{"未下载：{} 个文件", "Not fetched: {} files"};
// Appended by NotFetchedText only when stages are still to come.
constexpr Phrase kPagesNotListed{"（页面列表尚未读取，其中的页面未计入）",
                                 " (the page list was not read yet: its pages are not counted)"};
constexpr Phrase kTotals{"用时 {}，收到 {}", "Time {}, {} received"};
constexpr Phrase kAverageSpeed{"，平均 {}/s", ", {}/s on average"};
constexpr Phrase kTraceFailed{"{}：{}", "{}: {}"};
constexpr Phrase kTraceConnected{"{}：新连接，{}", "{}: new connection, {}"};
constexpr Phrase kTraceSlowed{"{} 要求放慢：此后同时下载 {} 个文件",
                              "{} asked for less: {} files at once from now on"};
constexpr Phrase kTraceGivenUp{"{}：不再向它请求（{}）", "{}: given up ({})"};
constexpr Phrase kIiifPace{
    "IIIF 服务器限速：每秒 {} 个请求（--rate 可改）",
    "IIIF servers are asked slowly: {} requests a second (--rate changes it)"};
constexpr Phrase kUnfinishedStatus{"未完成：{} 个文件下载失败", "Incomplete: {} file(s) failed"};
constexpr Phrase kUnfinishedCount{"共 {} 个文件，其中 {} 个没有下载成功：",
                                  "Of {} files, {} failed:"};
// Starts with a newline because it follows the last named failure line directly.
constexpr Phrase kMoreFailures{"\n……另有 {} 个", "\n...and {} more"};
constexpr Phrase kInBrackets{"（{}）", " ({})"};

constexpr Phrase kPageMissing{"文件不存在，没有下载到", "File missing: it was not downloaded"};
constexpr Phrase kPageUnreadable{"文件无法读取", "File cannot be read"};
constexpr Phrase kPageEmpty{"文件是空的", "File is empty"};
constexpr Phrase kPageNotJpeg{"不是 JPEG 图片", "Not a JPEG image"};
constexpr Phrase kPageNotImage{"不是图片文件", "Not an image file"};
constexpr Phrase kPageBrokenJpeg{"JPEG 文件已损坏", "Damaged JPEG file"};
constexpr Phrase kPageUnsupportedJpeg{"这种 JPEG 编码无法原样放入 PDF",
                                      "This JPEG encoding cannot go into a PDF unchanged"};
constexpr Phrase kPageTruncated{"图片不完整，下载被截断",
                                "Incomplete image: the download was cut short"};
constexpr Phrase kPageUnusable{"无法使用", "Unusable"};
// Marks take, in order, the format name, the escaped page name and the reason text.
constexpr Phrase kLeftOut{"未放入 {}：{}（{}）", "Left out of the {}: {} ({})"};
constexpr Phrase kConvertedForPdf{"book.pdf 中的 {} 页 WebP 图片已按质量 95 转为 JPEG",
                                  "book.pdf holds {} WebP pages as JPEG made at quality 95"};
constexpr Phrase kNoUsablePage{"没有可放入的页面", "no page to put in"};
constexpr Phrase kWriteFailed{"写入失败：{}", "writing failed: {}"};
constexpr Phrase kNotWritten{"未生成 {}：{}", "Not written: {}: {}"};
constexpr Phrase kMoreLeftOut{"\n……另有 {} 页未放入 PDF",
                              "\n...and {} more pages left out of the PDF"};

// The phrase with each "{}" replaced by the next value.
Text Fill(const Phrase& phrase, std::initializer_list<Text> values) {
  // Walks the pattern once, keeping in `from` the first character not yet copied.
  const std::string_view pattern = phrase.Get();
  Text text;
  std::size_t from = 0;
  for (const Text& value : values) {
    // With fewer values than marks, the later marks stay in the text as "{}" through the final
    // append; with more values than marks, the extra values are dropped once no mark is left.
    const std::size_t mark = pattern.find("{}", from);
    if (mark == std::string_view::npos) break;
    // For "{} ({})" filled with {"X", "404"}: the first mark is at 0, so "" and "X" are appended
    // and from becomes 2; the next mark is at 4, so " (" and "404" are appended and from becomes
    // 6.
    text.append(pattern.substr(from, mark - from)).append(value);
    from = mark + 2;
  }
  // The tail after the last used mark, ")" in the example above, closes the text.
  text.append(pattern.substr(from));
  return text;
}

// Whole seconds as a clock shows them: "0:12", "1:02:03".
Text ClockText(double seconds) {
  // Negative times count as zero, and the rest is rounded to the nearest second: 59.6 gives 60 and
  // shows as "1:00", 3723.4 gives "1:02:03".
  const long long whole = std::llround(std::max(seconds, 0.0));
  char buffer[48];
  // Hours appear only from 3600 seconds on; below that, minutes are not padded, so 125 shows as
  // "2:05".
  if (whole >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", whole / 60, whole % 60);
  }
  return buffer;
}

}  // namespace

// kNone gives an empty text. kEmpty and kBookFolderNotPlain stand alone; every other problem is
// followed by the example addresses.
Text AddressProblemText(AddressProblem problem, const Text& folderName) {
  switch (problem) {
    case AddressProblem::kNone:
      return {};
    case AddressProblem::kEmpty:
      return kAddressEmpty.Get();
    case AddressProblem::kTooShort:
      return Text(kAddressTooShort) + kAddressExample.Get();
    case AddressProblem::kNoBaseUrl:
      return Text(kAddressNoBaseUrl) + kAddressExample.Get();
    case AddressProblem::kNoBookFolder:
      return Text(kAddressNoBookFolder) + kAddressExample.Get();
    case AddressProblem::kBookFolderNotPlain:
      // The folder name comes from the address, so its control characters are escaped before they
      // are shown.
      return Fill(kAddressFolderNotPlain, {EscapeControls(folderName)});
    case AddressProblem::kNotWebAddress:
      return Text(kAddressNotWeb) + kAddressExample.Get();
    case AddressProblem::kHostNameNotUsable:
      return Text(kAddressHostNotUsable) + kAddressExample.Get();
    case AddressProblem::kNoScheme:
      return Text(kAddressNoScheme) + kAddressExample.Get();
  }
  // Reached only for a value outside the enumerators, which gives an empty text.
  return {};
}

// The reason fills the phrase's one mark, then the two address shapes follow.
Text StartPageMissingText(const Text& reason) {
  return Fill(kStartPageMissing, {reason}) + kAddressExample.Get();
}

// A certificate error shows its detail even when that detail is empty; a TLS error shows it only
// when present; every other error ignores the detail and takes the table's text.
Text FetchErrorText(FetchError error, const Text& detail) {
  if (error == FetchError::kCertificate) return Fill(kCertificateDetail, {EscapeControls(detail)});
  if (error == FetchError::kTlsFailed && !detail.empty()) {
    return Fill(kTlsDetail, {EscapeControls(detail)});
  }
  return FetchErrorText(error);
}

Text PageShowsNoBook(const Text& title) { return Fill(kPageShowsNoBook, {EscapeControls(title)}); }
Text PageShowsSeveral(int count) { return Fill(kPageShowsSeveral, {std::to_string(count)}); }
Text VolumeOf(int number, int count) {
  return Fill(kVolumeOf, {std::to_string(number), std::to_string(count)});
}

// count goes in before complete: the values must follow the order of kCollectionDone's marks.
Text CollectionMessage(int complete, int count, const Text& folderPath) {
  return Fill(kCollectionDone, {std::to_string(count), std::to_string(complete), folderPath});
}

Text FolderHoldsAnotherBook(const Text& taken) {
  return Fill(kFolderHoldsAnotherBook, {EscapeControls(taken)});
}

// Rounds to the nearest unit, half up, and switches unit only at two of the next, so the number
// shown is at least 2 in hours and minutes: 9000 s gives (9000+1800)/3600 = 3 hours, 150 s gives
// 180/60 = 3 minutes, 7199 s gives 120 minutes, 119 s stays "119 seconds".
Text Duration(int seconds) {
  if (seconds >= 2 * 3600) return Fill(kHours, {std::to_string((seconds + 1800) / 3600)});
  if (seconds >= 2 * 60) return Fill(kMinutes, {std::to_string((seconds + 30) / 60)});
  return Fill(kSeconds, {std::to_string(seconds)});
}

Text ServerCappedText(std::int64_t width, std::int64_t height, std::int64_t imageWidth,
                      std::int64_t imageHeight) {
  return Fill(kServerCapped, {std::to_string(width), std::to_string(height),
                              std::to_string(imageWidth), std::to_string(imageHeight)});
}

// Swaps the pairs so that the image's size fills kTooLargeToJoin's first two marks and the size
// downloaded fills its last two.
Text TooLargeToJoinText(std::int64_t width, std::int64_t height, std::int64_t imageWidth,
                        std::int64_t imageHeight) {
  return Fill(kTooLargeToJoin, {std::to_string(imageWidth), std::to_string(imageHeight),
                                std::to_string(width), std::to_string(height)});
}

Text ImageInfoUnusableText(const Text& why) {
  return Fill(kImageInfoUnusable, {EscapeControls(why)});
}

Text TileDamagedText(const Text& why) { return Fill(kTileDamaged, {EscapeControls(why)}); }

Text JoinFailedText(const Text& why) { return Fill(kJoinFailed, {EscapeControls(why)}); }

Text PaceLoweredText(double perSecond) {
  char number[32];
  // Three figures at most, no trailing zeros: 0.4, 0.05, 0.0125.
  std::snprintf(number, sizeof number, "%.3g", perSecond);
  return Fill(kPaceLowered, {number});
}

// `pages` is used only for kNoPage and `detail` only for the label problems; kNone falls through
// to an empty text.
Text PageRangeProblemText(PageRangeProblem problem, const Text& detail, std::size_t pages) {
  switch (problem) {
    case PageRangeProblem::kNone:
      break;
    case PageRangeProblem::kNoPage:
      return Fill(kRangeNoPage, {std::to_string(pages)});
    case PageRangeProblem::kUnknownLabel:
      return Fill(kRangeUnknownLabel, {EscapeControls(detail)});
    case PageRangeProblem::kAmbiguousLabel:
      return Fill(kRangeAmbiguousLabel, {EscapeControls(detail)});
  }
  return {};
}

// A positive HTTP status is added to the table text; the timeout and giving-up errors name the
// time waited when it is positive; everything else, and any of these with no time waited, goes to
// the two-argument form.
Text FetchErrorText(FetchError error, const Text& detail, int status, int waitedSeconds) {
  if (error == FetchError::kHttpStatus && status > 0) {
    return Fill(kWithStatus, {FetchErrorText(error), std::to_string(status)});
  }
  const Text waited = std::to_string(waitedSeconds);
  switch (error) {
    case FetchError::kConnectTimedOut:
    case FetchError::kResponseTimedOut:
      if (waitedSeconds > 0) return Fill(kNoAnswerWithin, {waited});
      break;
    case FetchError::kHostNotAnswering:
      if (waitedSeconds > 0) return Fill(kNotAnsweringWithin, {waited});
      break;
    case FetchError::kHostSilent:
      if (waitedSeconds > 0) return Fill(kSilentWithin, {waited});
      break;
    case FetchError::kHostAskedToWait:
      // The wait is put into words by Duration: 5400 s is below two hours, so it reads
      // (5400+30)/60 = 90 minutes.
      if (waitedSeconds > 0) return Fill(kAskedToWaitFor, {Duration(waitedSeconds)});
      break;
    default:
      break;
  }
  return FetchErrorText(error, detail);
}

// The table text, with its first kConnectWaitMark (if any) replaced by kConnectWaitSeconds; later
// marks are left as they are.
Text FetchErrorText(FetchError error) {
  Text text = FetchErrorInfo(error).text.Get();
  const std::size_t mark = text.find(kConnectWaitMark);
  if (mark != Text::npos) {
    text.replace(mark, Text(kConnectWaitMark).size(), std::to_string(kConnectWaitSeconds));
  }
  return text;
}

// Below 1024, the byte count is shown as it is, a negative count as 0. Above it the value is
// divided by 1024 until it fits: 1,572,864 bytes gives 1536 KB, then 1.5, shown as "1.5 MB". GB is
// the last unit, so larger sizes stay in GB, with two decimals.
Text SizeText(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(std::max<std::int64_t>(bytes, 0)) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // 1023.96 KB would show as "1024.0 KB": it goes up a unit first.
  while (unit < 2 && value >= 1023.95) {
    value /= 1024;
    ++unit;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, unit == 2 ? "%.2f %s" : "%.1f %s", value, kUnits[unit]);
  return buffer;
}

// Below 9.95 s it shows one decimal ("3.4 s"); from 9.95, which "%.1f" would print as "10.0",
// ClockText takes over and rounds it to "0:10".
Text DurationText(double seconds) {
  if (seconds >= 9.95) return ClockText(seconds);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", std::max(seconds, 0.0));
  return Fill(kShortSeconds, {buffer});
}

// Pages shown as arrived are those done minus those failed: 50 done with 2 failed of 200 reads "48
// of 200 pages, 2 failed".
Text ProgressText(const FetchProgress& progress) {
  Text text = Fill(kPagesArrived, {std::to_string(progress.pagesDone - progress.pagesFailed),
                                   std::to_string(progress.pages)});
  if (progress.pagesFailed > 0) text += Fill(kPagesFailed, {std::to_string(progress.pagesFailed)});
  text += "  ";
  text += SizeText(progress.bytes);
  // A speed is added only after half a second and some bytes, so early ticks do not show a jumpy
  // rate.
  if (progress.seconds > 0.5 && progress.bytes > 0) {
    text += "  ";
    text +=
        SizeText(static_cast<std::int64_t>(static_cast<double>(progress.bytes) / progress.seconds));
    text += "/s";
  }
  // As the pages so far went, in whole seconds; less than one is not worth saying.
  const int left = progress.pages - progress.pagesDone;
  // Extrapolates the mean time per finished page to the rest: pageSeconds 100 over 50 done, with
  // 150 left, gives 300 s, shown as "5:00".
  const double eta = progress.pagesDone > 0 ? progress.pageSeconds * left / progress.pagesDone : 0;
  if (left > 0 && eta >= 1) {
    text += "  ";
    text += Fill(kTimeLeft, {ClockText(eta)});
  }
  return text;
}

// When nothing changed, only the count of files listed is said. A book with pages counts pages,
// the failed ones too; otherwise the files fetched against those listed. The size and the time
// then follow.
Text TallyText(const FetchTally& tally, int filesFetched) {
  if (tally.NothingChanged()) return Fill(kAllUpToDate, {std::to_string(tally.filesListed)});
  Text text;
  if (tally.pages > 0) {
    text = Fill(kPagesArrived, {std::to_string(tally.pagesArrived), std::to_string(tally.pages)});
    if (tally.pagesArrived < tally.pages) {
      text += Fill(kPagesFailed, {std::to_string(tally.pages - tally.pagesArrived)});
    }
  } else {
    text = Fill(kFilesArrived, {std::to_string(filesFetched), std::to_string(tally.filesListed)});
  }
  return text + Fill(kSizeAndTime, {SizeText(tally.bytes), DurationText(tally.seconds)});
}

// Files found unchanged are taken off those fetched: 10 fetched with 4 unchanged of 12 listed
// reads "Downloaded: 6 / 12 files, 4 up to date".
Text FilesFetchedText(int fetched, const FetchTally& tally) {
  if (tally.NothingChanged()) return Fill(kAllUpToDate, {std::to_string(tally.filesListed)});
  Text text = Fill(kFetchedOfListed, {std::to_string(fetched - tally.filesUnchanged),
                                      std::to_string(tally.filesListed)});
  if (tally.filesUnchanged > 0) {
    text += Fill(kAlsoUpToDate, {std::to_string(tally.filesUnchanged)});
  }
  return text;
}

Text NotFetchedText(int notFetched, bool stagesLeft) {
  Text text = Fill(kNotFetched, {std::to_string(notFetched)});
  if (stagesLeft) text += kPagesNotListed.Get();
  return text;
}

// The average is added only when both bytes and seconds are positive, so it never divides by zero.
Text TotalsText(const FetchTally& tally) {
  Text text = Fill(kTotals, {DurationText(tally.seconds), SizeText(tally.bytes)});
  if (tally.bytes > 0 && tally.seconds > 0) {
    text += Fill(
        kAverageSpeed,
        {SizeText(static_cast<std::int64_t>(static_cast<double>(tally.bytes) / tally.seconds))});
  }
  return text;
}

Text CliAboutText(double iiifRequestsPerSecond, int iiifConnections) {
  char rate[32];
  // "%g" drops trailing zeros: 2 prints as "2" and 0.5 as "0.5"; RateHelpText and IiifPaceText
  // print the rate the same way.
  std::snprintf(rate, sizeof rate, "%g", iiifRequestsPerSecond);
  return Fill(kCliAbout, {rate, std::to_string(iiifConnections)});
}

Text RateHelpText(double iiifRequestsPerSecond) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%g", iiifRequestsPerSecond);
  return Fill(kHelpRate, {rate});
}

// The address and the reason go in as given, in that order.
Text TraceFailedText(const Text& address, const Text& reason) {
  return Fill(kTraceFailed, {address, reason});
}

Text TraceConnectedText(const Text& place, const Text& protocol) {
  return Fill(kTraceConnected, {place, protocol});
}

// `allowed` is the count of files at once that the phrase reports from now on.
Text TraceSlowedText(const Text& place, int allowed) {
  return Fill(kTraceSlowed, {place, std::to_string(allowed)});
}

Text TraceGivenUpText(const Text& place, const Text& reason) {
  return Fill(kTraceGivenUp, {place, reason});
}

Text IiifPaceText(double requestsPerSecond) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%g", requestsPerSecond);
  return Fill(kIiifPace, {rate});
}

Text UnfinishedStatus(int failed) { return Fill(kUnfinishedStatus, {std::to_string(failed)}); }

// The reason is escaped before the brackets go round it; UnfinishedMessage uses this for each
// named failure.
Text InBrackets(const Text& reason) { return Fill(kInBrackets, {EscapeControls(reason)}); }

// The counts come first, then up to kNamedFailures names each with its reason, then the count of
// the rest, then the book folder's path.
Text UnfinishedMessage(int requested, const std::vector<NamedFailure>& failures,
                       const Text& bookFolderPath) {
  const int failed = static_cast<int>(failures.size());
  Text text = Fill(kUnfinishedCount, {std::to_string(requested), std::to_string(failed)});
  for (int i = 0; i < failed && i < kNamedFailures; ++i) {
    // Appended piece by piece: `"\n" + text` makes GCC 12 warn of an overlap (-Wrestrict)
    // that cannot happen.
    text += '\n';
    text += EscapeControls(failures[i].name);
    text += InBrackets(failures[i].reason);
  }
  if (failed > kNamedFailures) {
    text += Fill(kMoreFailures, {std::to_string(failed - kNamedFailures)});
  }
  // The folder line always ends the message, whether any failure was named or not.
  text += '\n';
  text += kBookFolder.Get();
  text += bookFolderPath;
  return text;
}

// A value outside the listed problems falls out of the switch to the general "unusable" text.
Text PageProblemText(PageProblem problem) {
  switch (problem) {
    case PageProblem::kMissing:
      return kPageMissing.Get();
    case PageProblem::kUnreadable:
      return kPageUnreadable.Get();
    case PageProblem::kEmpty:
      return kPageEmpty.Get();
    case PageProblem::kNotJpeg:
      return kPageNotJpeg.Get();
    case PageProblem::kNotImage:
      return kPageNotImage.Get();
    case PageProblem::kBrokenJpeg:
      return kPageBrokenJpeg.Get();
    case PageProblem::kUnsupportedJpeg:
      return kPageUnsupportedJpeg.Get();
    case PageProblem::kTruncated:
      return kPageTruncated.Get();
  }
  return kPageUnusable.Get();
}

// `format` names the reader file the page was left out of; ReaderMessage passes "PDF".
Text LeftOutLine(const char* format, const ReaderLeftOut& page) {
  return Fill(kLeftOut, {format, EscapeControls(page.name), PageProblemText(page.reason)});
}

Text ConvertedLine(int pages) { return Fill(kConvertedForPdf, {std::to_string(pages)}); }

// A book with no usable page says so; any other problem shows its escaped detail as a writing
// failure. The file name goes in first.
Text NotWrittenLine(const ReaderError& error) {
  const Text why = error.kind == ReaderFileProblem::kNoUsablePage
                       ? Text(kNoUsablePage)
                       : Fill(kWriteFailed, {EscapeControls(error.detail)});
  return Fill(kNotWritten, {error.file, why});
}

// Adds, each on its own line: where to read offline for each viewer file written, up to
// kNamedFailures pages left out of the PDF plus a count of the rest, the number of pages
// converted, then one line per file not written.
Text ReaderMessage(const ReaderReport& report, const Text& bookFolderPath) {
  Text text;
  for (const Text& written : report.written) {
    if (written != kViewerFileName) continue;
    // Piece by piece: `"\n" + text` makes GCC 12 warn of an overlap (-Wrestrict) that cannot
    // happen.
    text += '\n';
    text += kReadOffline;
    text += DisplayPath(PathFromText(bookFolderPath) / written);
  }
  // Pages that never arrived are already named by the fetch's own message.
  std::vector<const ReaderLeftOut*> leftOut;
  for (const ReaderLeftOut& page : report.leftOutOfPdf) {
    // Only pages left out for a reason other than kMissing are counted and named here.
    if (page.reason != PageProblem::kMissing) leftOut.push_back(&page);
  }
  const int count = static_cast<int>(leftOut.size());
  for (int i = 0; i < count && i < kNamedFailures; ++i) {
    text += '\n';
    text += LeftOutLine("PDF", *leftOut[i]);
  }
  if (count > kNamedFailures) {
    text += Fill(kMoreLeftOut, {std::to_string(count - kNamedFailures)});
  }
  if (report.convertedForPdf > 0) {
    text += '\n';
    text += ConvertedLine(report.convertedForPdf);
  }
  for (const ReaderError& error : report.errors) {
    text += '\n';
    text += NotWrittenLine(error);
  }
  return text;
}

// Lists the table constants of Texts.h, the phrases of this file, the fetch error texts and the
// viewer's texts, so that all the words in use can be gone through in one place.
std::vector<Phrase> EveryPhrase() {
  std::vector<Phrase> phrases = {
      // The table (Texts.h).
      kAddressCaption, kStartButton, kExitButton, kStatusCaption, kOkButton, kOpenBookButton,
      kOpenFolderButton, kNoWindow, kMakingFolders, kFetchingFiles, kFetchingPages, kDone,
      kDoneTitle, kDoneMessage, kSavedIn, kUnfinishedTitle, kAddressProblemTitle, kAddressCleared,
      kNameLeavesFolder, kNameHasControl, kNoPagesInList, kCanvasWithoutImage, kCanvasImageUnusable,
      kReadingManifest, kManifestProblemTitle, kManifestNotJson, kNotIiifManifest,
      kManifestTooLarge, kManifestTooDeep, kManifestNoPages, kManifestNotFetched, kNote,
      kSmallerThanCanvas, kBookFolder, kFetchedCount, kFilesUnit, kFailed, kPageFailed,
      kHeaderValueRefused, kCookieFileUnreadable, kStopped, kStopButton, kStoppedStatus,
      kCannotOpenTitle, kCannotOpen, kCannotReadList, kNoAddress, kBadMaxFileSize, kBadLowSpeed,
      kBadRate, kCliAbout, kCliFooter, kHelpAddress, kHelpInput, kHelpDirectory, kHelpConnections,
      kHelpQuiet, kHelpVerbose, kHelpVersion, kHelpHelp, kHelpHttp11, kHelpFormat, kHelpReaderOnly,
      kHelpReferer, kHelpUserAgent, kHelpCookie, kHelpLoadCookies, kHelpMaxFileSize, kHelpLowSpeed,
      kHelpRate, kHelpSize, kHelpPages, kHelpResolve, kBadResolve, kHelpUsage, kHelpOptionsLabel,
      kHelpOptionsGroup, kHelpPositionals, kNoAddressWithReaderOnly, kBadConnections,
      kUnknownArguments, kMissingValue, kBadCommandLine, kSeeHelp, kWritingReader, kReadOffline,
      kReaderFile, kReaderStopped, kNoPageList, kUnknownFormat, kBookFolderProblemTitle, kBookInUse,
      kCannotWriteBookFolder, kCannotMakeFolder, kNameTooLong,
      // The pieces above.
      kAddressExample, kAddressNoScheme, kStartPageMissing, kAddressEmpty, kAddressTooShort,
      kAddressNoBaseUrl, kAddressNoBookFolder, kAddressFolderNotPlain, kAddressNotWeb,
      kAddressHostNotUsable, kCertificateDetail, kTlsDetail, kWithStatus, kNoAnswerWithin,
      kNotAnsweringWithin, kSilentWithin, kPagesArrived, kPagesFailed, kTimeLeft, kShortSeconds,
      kFilesArrived, kSizeAndTime, kAllUpToDate, kFetchedOfListed, kAlsoUpToDate, kNotFetched,
      kPagesNotListed, kTotals, kAverageSpeed, kIiifPace, kTraceFailed, kTraceConnected,
      kTraceSlowed, kTraceGivenUp, kUnfinishedStatus, kUnfinishedCount, kMoreFailures, kInBrackets,
      kPageMissing, kPageUnreadable, kPageEmpty, kPageNotJpeg, kPageNotImage, kPageBrokenJpeg,
      kPageUnsupportedJpeg, kPageTruncated, kPageUnusable, kLeftOut, kConvertedForPdf,
      kNoUsablePage, kWriteFailed, kNotWritten, kMoreLeftOut, kCanvasBodyUnreadable,
      kManifestTooManyCanvases, kManifestIsWebPage, kWholeImageForPart, kPageRemoved,
      kFolderHoldsAnotherBook, kOutOfMemory, kManifestUnreadable, kLookingAtPage, kNoBookTitle,
      kPageNotFetched, kPageIsImage, kPageIsNoWebPage, kPageAsksToSignIn, kPageShowsNoBook,
      kAddressShapes, kPageShowsSeveral, kArchiveNoImages, kExportNotConfig, kExportEncrypted,
      kExportPassword, kExportNoPages, kExportTooManyPages, kVolumeOf, kCollectionEmpty,
      kCollectionTooLarge, kCollectionTitle, kCollectionDone, kReadingImageInfo, kReencoded,
      kBadSize, kBadPages, kAskedToWaitFor, kHours, kMinutes, kProgressBar, kServerCapped,
      kTooLargeToJoin, kImageInfoUnusable, kTileDamaged, kJoinFailed, kPaceLowered, kRangeNoPage,
      kRangeUnknownLabel, kRangeAmbiguousLabel};
  // The error table (http/FetchErrorTable.h); its first row, no error, has no words.
  for (std::size_t i = 1; i < std::size(kFetchErrors); ++i) phrases.push_back(kFetchErrors[i].text);
  // The error table's rows leave out the unknown error, so its text is added on its own.
  phrases.push_back(kUnknownFetchError.text);
  // The offline viewer's words (reader/ViewerTexts.h).
  for (const reader::ViewerText& text : reader::kViewerTexts) phrases.push_back(text.phrase);
  return phrases;
}

}  // namespace bf::texts
