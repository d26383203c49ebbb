/*
 * Turns fetch problems and progress into short Chinese texts for the status line and message
 * boxes. Each function maps an enum value or a few counts to a string. Lists of failures and of
 * left-out pages name at most kNamedFailures entries and sum up the rest in one line.
 * ReaderMessage puts together the reader report's lines that are added to the end-of-fetch
 * message.
 */
#include "app/Texts.h"

#include <cstdio>
#include <string>

namespace bf::texts {

namespace {

constexpr const char* kAddressExample = "书的首页地址应形如 http://主机/目录/书名/1/Default.html";
// E.g. 8 failures are shown as 5 named lines, then one line saying 3 more.
constexpr int kNamedFailures = 5;

}  // namespace

Text AddressProblemText(AddressProblem problem, const Text& folderName) {
  switch (problem) {
    case AddressProblem::kNone:
      return {};
    case AddressProblem::kEmpty:
      return "请先在“网页地址”框中输入书的首页地址。";
    case AddressProblem::kTooShort:
      return "网页地址太短，得不到书名目录。\n" + Text(kAddressExample);
    case AddressProblem::kNoBaseUrl:
      return "网页地址中找不到书的文件夹（一个字符的目录，如 …/1/）。\n" + Text(kAddressExample);
    case AddressProblem::kNoBookFolder:
      return "网页地址的第 4、5 段都是空的，得不到书名目录。\n" + Text(kAddressExample);
    case AddressProblem::kBookFolderNotPlain:
      return "由网页地址得到的书名目录“" + folderName + "”不是普通的文件夹名。";
  }
  return {};
}

Text FetchErrorText(FetchError error, const Text& detail) {
  // A certificate failure always shows its detail; a TLS failure shows it only when there is one.
  // Every other case uses the one-argument text.
  if (error == FetchError::kCertificate) return "证书无法验证：" + detail;
  if (error == FetchError::kTlsFailed && !detail.empty()) return "安全连接失败：" + detail;
  return FetchErrorText(error);
}

// Several errors share one text; a value outside the switch falls to the generic text at the end.
Text FetchErrorText(FetchError error) {
  switch (error) {
    case FetchError::kNone:
      return {};
    case FetchError::kSocketFailed:
      return "无法创建网络连接";
    case FetchError::kBindFailed:
      return "无法绑定本地端口";
    case FetchError::kBadUrl:
    case FetchError::kNameNotFound:
    case FetchError::kConnectRefused:
    case FetchError::kConnectTimedOut:
    case FetchError::kConnectFailed:
      return "无法连接服务器";
    case FetchError::kCertificate:
      return "证书无法验证";
    case FetchError::kTlsFailed:
      return "安全连接失败";
    case FetchError::kTooManyRedirects:
      return "重定向次数过多";
    case FetchError::kBadRedirect:
      return "重定向的地址无法使用";
    case FetchError::kNotAnImage:
      return "不是图片";
    case FetchError::kBadHeaderValue:
    case FetchError::kSendFailed:
      return "请求发送失败";
    case FetchError::kNoResponse:
    case FetchError::kResponseTimedOut:
    case FetchError::kBadResponse:
    case FetchError::kHttpVersion:
    case FetchError::kHttpStatus:
    case FetchError::kRangeNotSatisfiable:
    case FetchError::kTooLarge:
      return "服务器没有提供这个文件";
    case FetchError::kAllNamesTaken:
    case FetchError::kRangeMismatch:
    case FetchError::kBodyTimedOut:
    case FetchError::kConnectionLost:
    case FetchError::kBodyCutShort:
    case FetchError::kBodyTooLong:
    case FetchError::kBodyTooLarge:
    case FetchError::kFileOpenFailed:
    case FetchError::kWriteFailed:
    case FetchError::kRenameFailed:
      return "文件没有完整收到";
    case FetchError::kCancelled:
      return "已中止，下次运行时继续";
    case FetchError::kPartialLocked:
      return "另一个下载正在写这个文件";
    case FetchError::kSymlinkFolder:
      return "文件夹是符号链接，未写入";
    case FetchError::kFileTooLarge:
      return "文件太大";
    case FetchError::kTooSlow:
      return "下载太慢";
    case FetchError::kUndecodable:
      return "无法解压";
    case FetchError::kDiskFull:
      return "磁盘空间不足";
  }
  return "下载失败";
}

Text ProgressBarText(int pagesDone, int pages, std::int64_t bytes) {
  char megabytes[32];
  // Decimal megabytes with one digit: 1,234,567 bytes give "1.2 MB", so 3 of 40 pages read "3 / 40
  // 页  1.2 MB".
  std::snprintf(megabytes, sizeof megabytes, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return std::to_string(pagesDone) + " / " + std::to_string(pages) + " 页  " + megabytes;
}

Text UnfinishedStatus(int failed) {
  return "未完成：" + std::to_string(failed) + " 个文件下载失败";
}

Text UnfinishedMessage(int requested, const std::vector<NamedFailure>& failures,
                       const Text& bookFolderPath) {
  const int failed = static_cast<int>(failures.size());
  Text text = "共 " + std::to_string(requested) + " 个文件，其中 " + std::to_string(failed) +
              " 个没有下载成功：";
  // The list of named failures follows the order of the failures vector.
  for (int i = 0; i < failed && i < kNamedFailures; ++i) {
    text += "\n" + failures[i].name + "（" + failures[i].reason + "）";
  }
  if (failed > kNamedFailures) {
    text += "\n……另有 " + std::to_string(failed - kNamedFailures) + " 个";
  }
  text += "\n书籍目录：" + bookFolderPath;
  return text;
}

Text PageProblemText(PageProblem problem) {
  switch (problem) {
    case PageProblem::Missing:
      return "文件不存在，没有下载到";
    case PageProblem::Unreadable:
      return "文件无法读取";
    case PageProblem::Empty:
      return "文件是空的";
    case PageProblem::NotJpeg:
      return "不是 JPEG 图片";
    case PageProblem::NotImage:
      return "不是图片文件";
    case PageProblem::BrokenJpeg:
      return "JPEG 文件已损坏";
    case PageProblem::UnsupportedJpeg:
      return "这种 JPEG 编码无法原样放入 PDF";
    case PageProblem::Truncated:
      return "图片不完整，下载被截断";
  }
  return "无法使用";
}

Text LeftOutLine(const char* format, const ReaderLeftOut& page) {
  return "未放入 " + Text(format) + "：" + page.name + "（" + PageProblemText(page.reason) + "）";
}

// NoUsablePage gets a fixed reason; every other kind shows the error's detail.
Text NotWrittenLine(const ReaderError& error) {
  const Text why = error.kind == ReaderFileProblem::NoUsablePage ? "没有可放入的页面"
                                                                 : "写入失败：" + error.detail;
  return "未生成 " + error.file + "：" + why;
}

Text ReaderMessage(const ReaderReport& report, const Text& bookFolderPath) {
  Text text;
  for (const Text& written : report.written) {
    // Only the file named kViewerFileName gets a read-offline line; other written files add
    // nothing.
    if (written == kViewerFileName) text += "\n" + Text(kReadOffline) + bookFolderPath + "/" + written;
  }
  // Pages that never arrived are already named by the fetch's own message.
  std::vector<const ReaderLeftOut*> leftOut;
  for (const ReaderLeftOut& page : report.leftOutOfPdf) {
    if (page.reason != PageProblem::Missing) leftOut.push_back(&page);
  }
  const int count = static_cast<int>(leftOut.size());
  for (int i = 0; i < count && i < kNamedFailures; ++i) {
    text += '\n';
    text += LeftOutLine("PDF", *leftOut[i]);
  }
  if (count > kNamedFailures) {
    text += "\n……另有 " + std::to_string(count - kNamedFailures) + " 页未放入 PDF";
  }
  // Reader errors are all listed, with no limit.
  for (const ReaderError& error : report.errors) text += "\n" + NotWrittenLine(error);
  return text;
}

}  // namespace bf::texts
