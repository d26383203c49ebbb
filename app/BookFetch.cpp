#include "app/BookFetch.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "http/HttpDownload.h"
#include "regex/RegexMatcher.h"

namespace bf {

namespace {

struct FixedFile {
  const char* relativeName;  // below the base URL
  const char* localName;     // below the book folder
};

constexpr FixedFile kFixedFiles[] = {
    {"js/AC_RunActiveContent.js", "/js/AC_RunActiveContent.js"},
    {"js/PopUpWin.js", "/js/PopUpWin.js"},
    {"xml/Pages.xml", "/xml/Pages.xml"},
    {"swf/Magazine.swf", "/swf/Magazine.swf"},
    {"swf/Pages.swf", "/swf/Pages.swf"},
    {"txt/Lang.txt", "/txt/Lang.txt"},
};

constexpr const char* kSubfolders[] = {"/js", "/xml", "/swf", "/txt", "/pages"};

constexpr const char* kAddressProblemTitle = "网页地址有误";
constexpr const char* kAddressExample = "书的首页地址应形如 http://主机/目录/书名/1/Default.html";
constexpr int kNamedFailures = 5;

void MakeDirectory(const Text& path) {
  std::error_code ignored;
  std::filesystem::create_directory(std::filesystem::path(path), ignored);
}

Bytes ReadWholeFile(const Text& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Why the address cannot name a book; empty when it can.
Text AddressProblem(const Text& address, const std::vector<Text>& pieces, const Text& baseUrl,
                    const Text& bookFolder) {
  if (address.empty()) return "请先在“网页地址”框中输入书的首页地址。";
  if (pieces.size() < 5) {
    return "网页地址太短，得不到书名目录。\n" + Text(kAddressExample);
  }
  if (baseUrl.empty()) {
    return "网页地址中找不到书的文件夹（一个字符的目录，如 …/1/）。\n" + Text(kAddressExample);
  }
  if (bookFolder.empty()) {
    return "网页地址的第 4、5 段都是空的，得不到书名目录。\n" + Text(kAddressExample);
  }
  if (!IsPlainRelativePath(bookFolder)) {
    return "由网页地址得到的书名目录“" + bookFolder + "”不是普通的文件夹名。";
  }
  return {};
}

class Fetcher {
 public:
  explicit Fetcher(FetchReport& report) : m_report(report) {}

  // One file with the call shape every file of a book uses; records the outcome.
  bool Fetch(const Text& url, const Text& name) {
    ++m_report.filesRequested;
    std::int32_t totalSize = 0;
    std::int32_t receivedSize = 0;
    Bytes body;
    const int result = HttpDownload(url, m_report.bookFolder + "/" + name, totalSize, receivedSize,
                                    false, 0, false, Text(), body);
    if (result == kHttpOk) {
      ++m_report.filesFetched;
      return true;
    }
    m_report.failures.push_back({name, url, DownloadFailureReason(result)});
    return false;
  }

  void Refuse(const Text& name, const Text& url, const Text& reason) {
    ++m_report.filesRequested;
    m_report.failures.push_back({name, url, reason});
  }

 private:
  FetchReport& m_report;
};

}  // namespace

FetchReport RunBookFetch(WindowServices& window, const FetchSettings& settings) {
  FetchReport report;
  RegexMatcher matcher;

  const Text firstRead = window.ReadUrlBox();
  matcher.Create(kBaseUrlPattern, firstRead);
  report.baseUrl = matcher.MatchText(1);

  const std::vector<Text> pieces = SplitText(window.ReadUrlBox(), '/');
  const Text bookFolder = pieces.size() >= 5 ? pieces[3] + pieces[4] : Text();

  // Without a host or a book folder the files would go nowhere useful, or to the root of
  // the file system: say so and touch nothing.
  report.addressProblem = AddressProblem(firstRead, pieces, report.baseUrl, bookFolder);
  if (!report.addressProblem.empty()) {
    report.addressUnusable = true;
    window.SetStatus(kAddressProblemTitle);
    window.ShowMessage(report.addressProblem, kAddressProblemTitle, kMessageIconWarning);
    return report;
  }
  report.bookFolder = settings.bookRoot.empty() ? bookFolder : settings.bookRoot + "/" + bookFolder;

  window.SetStatus("正在创建文件目录");
  window.Pause(1500);
  window.ProcessPendingEvents();

  MakeDirectory(report.bookFolder);
  for (const char* subfolder : kSubfolders) MakeDirectory(report.bookFolder + subfolder);

  window.SetStatus("正在获取所需文件");
  window.ProcessPendingEvents();

  Fetcher fetcher(report);
  const Text startPage = window.ReadUrlBox();
  if (SplitText(startPage, '/').size() >= 3) {
    fetcher.Fetch(startPage, "Default.html");
  } else {
    fetcher.Refuse("Default.html", startPage, "网页地址已被清空或改坏，未下载");
  }
  for (const FixedFile& file : kFixedFiles) {
    fetcher.Fetch(report.baseUrl + file.relativeName, file.localName + 1);
  }

  window.SetStatus("正在整合图片，请等待...");
  const Text pageList = BytesToText(ReadWholeFile(report.bookFolder + "/xml/Pages.xml"));
  matcher.Create(kPageListPattern, pageList);
  const int count = matcher.Count();
  for (int i = 1; i <= count; ++i) {
    const Text match = matcher.MatchText(i);
    bool fetched = false;
    if (!IsPlainRelativePath(match)) {
      fetcher.Refuse(match, Text(), "文件名会越出书籍目录，未下载");
    } else {
      // Names in deeper folders than pages/ need their folders too; the name is plain, so
      // they all lie inside the book folder.
      const std::filesystem::path parent =
          std::filesystem::path(report.bookFolder + "/" + match).parent_path();
      std::error_code ignored;
      std::filesystem::create_directories(parent, ignored);
      fetched = fetcher.Fetch(report.baseUrl + match, match);
    }
    window.PageDone(i, count, match, fetched);
    window.ProcessPendingEvents();
  }

  if (report.failures.empty()) {
    window.SetStatus("完成");
    Text message = "下载完成";
    if (!settings.bookRoot.empty()) message += "\n书保存在：" + report.bookFolder;
    window.ShowMessage(message, "恭喜", kMessageIconInformation);
  } else {
    window.SetStatus(FailureStatusText(report));
    window.ShowMessage(FailureMessageText(report), "下载未完成", kMessageIconWarning);
  }
  return report;
}

bool IsPlainRelativePath(const Text& path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\\') != Text::npos || path.find(':') != Text::npos) return false;
  // A trailing "/" would leave an empty last segment.
  if (path.back() == '/') return false;
  for (const Text& segment : SplitText(path, '/')) {
    if (segment.empty() || segment == "." || segment == "..") return false;
  }
  return true;
}

Text FailureStatusText(const FetchReport& report) {
  return "未完成：" + std::to_string(report.failures.size()) + " 个文件下载失败";
}

Text FailureMessageText(const FetchReport& report) {
  const int failed = static_cast<int>(report.failures.size());
  Text text = "共 " + std::to_string(report.filesRequested) + " 个文件，其中 " +
              std::to_string(failed) + " 个没有下载成功：";
  for (int i = 0; i < failed && i < kNamedFailures; ++i) {
    const FetchFailure& failure = report.failures[i];
    text += "\n" + failure.name + "（" + failure.reason + "）";
  }
  if (failed > kNamedFailures) {
    text += "\n……另有 " + std::to_string(failed - kNamedFailures) + " 个";
  }
  std::error_code ignored;
  text += "\n书籍目录：" + std::filesystem::absolute(report.bookFolder, ignored).string();
  return text;
}

Text DownloadFailureReason(int result) {
  switch (result) {
    case kHttpCreateFailed:
      return "无法创建网络连接";
    case kHttpBindFailed:
      return "无法绑定本地端口";
    case kHttpConnectFailed:
      return "无法连接服务器";
    case kHttpSendFailed:
      return "请求发送失败";
    case kHttpIncomplete:
      return "文件没有完整收到";
    case kHttpBadResponse:
      return "服务器没有提供这个文件";
    default:
      return "下载失败（代码 " + std::to_string(result) + "）";
  }
}

}  // namespace bf
