#include "fetch/Texts.h"

#include <cstdio>
#include <string>

#include "base/Path.h"
#include "base/Utf8.h"
#include "http/FetchErrorTable.h"
#include "http/SocketConnection.h"

namespace bf::texts {

namespace {

constexpr const char* kAddressExample = "书的首页地址应形如 http://主机/目录/书名/1/Default.html";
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
      return "由网页地址得到的书名目录“" + EscapeControls(folderName) + "”不是普通的文件夹名。";
    case AddressProblem::kNotWebAddress:
      return "网页地址应以 http:// 或 https:// 开头，不能含有用户名、密码或控制字符。\n" +
             Text(kAddressExample);
    case AddressProblem::kHostNameNotUsable:
      return "网页地址中的主机名无法转换为域名：含有域名中不允许的字符，或某一段过长。\n" +
             Text(kAddressExample);
  }
  return {};
}

Text FetchErrorText(FetchError error, const Text& detail) {
  if (error == FetchError::kCertificate) return "证书无法验证：" + EscapeControls(detail);
  if (error == FetchError::kTlsFailed && !detail.empty()) {
    return "安全连接失败：" + EscapeControls(detail);
  }
  return FetchErrorText(error);
}

Text FetchErrorText(FetchError error, const Text& detail, int status, int waitedSeconds) {
  if (error == FetchError::kHttpStatus && status > 0) {
    return FetchErrorText(error) + "（" + std::to_string(status) + "）";
  }
  const Text waited = std::to_string(waitedSeconds);
  switch (error) {
    case FetchError::kConnectTimedOut:
    case FetchError::kResponseTimedOut:
      if (waitedSeconds > 0) return "服务器在 " + waited + " 秒内没有响应";
      break;
    case FetchError::kHostNotAnswering:
      if (waitedSeconds > 0) return "无法连接服务器（" + waited + " 秒内一再失败），不再向它请求";
      break;
    case FetchError::kHostSilent:
      if (waitedSeconds > 0) return "服务器在 " + waited + " 秒内没有响应，不再向它请求";
      break;
    default:
      break;
  }
  return FetchErrorText(error, detail);
}

Text FetchErrorText(FetchError error) {
  Text text = FetchErrorInfo(error).text;
  const std::size_t mark = text.find(kConnectWaitMark);
  if (mark != Text::npos) {
    text.replace(mark, Text(kConnectWaitMark).size(), std::to_string(kConnectWaitSeconds));
  }
  return text;
}

Text ProgressBarText(int pagesDone, int pages, std::int64_t bytes) {
  char megabytes[32];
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
  for (int i = 0; i < failed && i < kNamedFailures; ++i) {
    // Appended piece by piece: `"\n" + text` makes GCC 12 warn of an overlap (-Wrestrict)
    // that cannot happen.
    text += '\n';
    text += EscapeControls(failures[i].name);
    text += "（";
    text += EscapeControls(failures[i].reason);
    text += "）";
  }
  if (failed > kNamedFailures) {
    text += "\n……另有 " + std::to_string(failed - kNamedFailures) + " 个";
  }
  text += "\n书籍目录：" + bookFolderPath;
  return text;
}

Text PageProblemText(PageProblem problem) {
  switch (problem) {
    case PageProblem::kMissing:
      return "文件不存在，没有下载到";
    case PageProblem::kUnreadable:
      return "文件无法读取";
    case PageProblem::kEmpty:
      return "文件是空的";
    case PageProblem::kNotJpeg:
      return "不是 JPEG 图片";
    case PageProblem::kNotImage:
      return "不是图片文件";
    case PageProblem::kBrokenJpeg:
      return "JPEG 文件已损坏";
    case PageProblem::kUnsupportedJpeg:
      return "这种 JPEG 编码无法原样放入 PDF";
    case PageProblem::kTruncated:
      return "图片不完整，下载被截断";
  }
  return "无法使用";
}

Text LeftOutLine(const char* format, const ReaderLeftOut& page) {
  return "未放入 " + Text(format) + "：" + EscapeControls(page.name) + "（" +
         PageProblemText(page.reason) + "）";
}

Text NotWrittenLine(const ReaderError& error) {
  const Text why = error.kind == ReaderFileProblem::kNoUsablePage
                       ? Text("没有可放入的页面")
                       : "写入失败：" + EscapeControls(error.detail);
  return "未生成 " + error.file + "：" + why;
}

Text ReaderMessage(const ReaderReport& report, const Text& bookFolderPath) {
  Text text;
  for (const Text& written : report.written) {
    if (written == kViewerFileName)
      text += "\n" + Text(kReadOffline) + DisplayPath(PathFromText(bookFolderPath) / written);
  }
  // Pages that never arrived are already named by the fetch's own message.
  std::vector<const ReaderLeftOut*> leftOut;
  for (const ReaderLeftOut& page : report.leftOutOfPdf) {
    if (page.reason != PageProblem::kMissing) leftOut.push_back(&page);
  }
  const int count = static_cast<int>(leftOut.size());
  for (int i = 0; i < count && i < kNamedFailures; ++i) {
    text += '\n';
    text += LeftOutLine("PDF", *leftOut[i]);
  }
  if (count > kNamedFailures) {
    text += "\n……另有 " + std::to_string(count - kNamedFailures) + " 页未放入 PDF";
  }
  for (const ReaderError& error : report.errors) {
    text += '\n';
    text += NotWrittenLine(error);
  }
  return text;
}

}  // namespace bf::texts
