#pragma once
// Every text the programs show people, in one place: the window's captions, the status
// texts, the messages, the reasons a file failed, the command line's summary.

#include <cstdint>

#include "base/Text.h"
#include "book/BookPlan.h"
#include "http/FetchError.h"
#include "reader/Reader.h"

namespace bf::texts {

// The window's controls.
inline constexpr const char* kAddressCaption = "网页地址：";
inline constexpr const char* kStartButton = "开始";
inline constexpr const char* kExitButton = "退出";
inline constexpr const char* kStatusCaption = "当前状态：";
inline constexpr const char* kOkButton = "确定";
// Beside OK when a fetch has ended: the book in the browser, its folder in the file manager.
inline constexpr const char* kOpenBookButton = "打开书";
inline constexpr const char* kOpenFolderButton = "打开文件夹";
inline constexpr const char* kWindowTitle = "BookFetch";
inline constexpr const char* kNoWindow = "无法创建主窗口，程序将退出。";

// The status line, in the order a fetch shows them; kDone is also the status at start-up.
inline constexpr const char* kMakingFolders = "正在创建文件目录";
inline constexpr const char* kFetchingFiles = "正在获取所需文件";
inline constexpr const char* kFetchingPages = "正在整合图片，请等待...";
inline constexpr const char* kDone = "完成";

// Messages at the end of a fetch.
inline constexpr const char* kDoneTitle = "恭喜";
inline constexpr const char* kDoneMessage = "下载完成";
inline constexpr const char* kSavedIn = "书保存在：";
inline constexpr const char* kUnfinishedTitle = "下载未完成";
inline constexpr const char* kAddressProblemTitle = "网页地址有误";

// Reasons a file was not fetched that no download gives.
inline constexpr const char* kAddressCleared = "网页地址已被清空或改坏，未下载";
inline constexpr const char* kNameLeavesFolder = "文件名会越出书籍目录，未下载";
inline constexpr const char* kNameHasControl = "文件名含有控制字符，未下载";
inline constexpr const char* kNoPagesInList = "页面列表中没有找到任何图片";
inline constexpr const char* kCanvasWithoutImage = "这一页没有图片，未下载";
inline constexpr const char* kCanvasImageUnusable = "这一页的图片地址不能用（不是 http 或 https），未下载";

// A IIIF book: its manifest, read before anything is created.
inline constexpr const char* kReadingManifest = "正在读取书目清单…";
inline constexpr const char* kManifestProblemTitle = "书目清单有误";
inline constexpr const char* kManifestNotJson = "书目清单不是 JSON：";
inline constexpr const char* kNotIiifManifest = "这不是 IIIF 书目清单：";
inline constexpr const char* kManifestTooLarge = "书目清单太大（超过 64 MB）：";
inline constexpr const char* kManifestTooDeep = "书目清单嵌套太深：";
inline constexpr const char* kManifestNoPages = "书目清单中没有可下载的页面";
inline constexpr const char* kManifestNotFetched = "无法取得书目清单：";
// Something said of a page fetched all the same.
inline constexpr const char* kNote = "注意：";
inline constexpr const char* kSmallerThanCanvas = "服务器给出的图片小于页面尺寸";

// The command line's summary and progress.
inline constexpr const char* kBookFolder = "书籍目录：";
inline constexpr const char* kFetchedCount = "已下载：";
inline constexpr const char* kFilesUnit = " 个文件";
inline constexpr const char* kFailed = "失败：";
inline constexpr const char* kPageFailed = "失败";
inline constexpr const char* kHeaderValueRefused = "不能发送含有回车、换行或零字节的值：";
inline constexpr const char* kCookieFileUnreadable = "无法读取 cookie 文件：";
inline constexpr const char* kPagesUnit = " 页";
inline constexpr const char* kTimeLeft = "剩余 ";
inline constexpr const char* kStopped = "已中止：未完成的文件留作下次继续";
inline constexpr const char* kCannotReadList = "无法读取地址列表：";
inline constexpr const char* kNoAddress = "没有给出网页地址";
// Limits out of range, followed by the value given.
inline constexpr const char* kBadMaxFileSize =
    "--max-file-size 应为 1 字节到 2G 之间的大小，可带 K、M、G 后缀（如 512M）：";
inline constexpr const char* kBadLowSpeed =
    "--low-speed 应为“字节数 秒数”：秒数 1 到 3600，字节数 0 到 2G，可带 K、M、G 后缀；"
    "0 0 表示不限：";
inline constexpr const char* kBadRate =
    "--rate 应为大于 0 的数：每秒向同一服务器发出的请求数，可带小数（如 0.5 即每 2 秒一个）：";

// The window's progress bar: pages done, pages, and the megabytes received.
Text ProgressBarText(int pagesDone, int pages, std::int64_t bytes);
inline constexpr const char* kCliAbout =
    "把一本在线翻页电子书（首页、六个固定文件和页面列表中的每张页面图片）下载到本地的书籍目录。";

// The reader files written beside a book.
inline constexpr const char* kWritingReader = "正在生成离线阅读文件...";
inline constexpr const char* kReadOffline = "可离线阅读：";
inline constexpr const char* kReaderFile = "阅读文件：";
// Stopped while the reader files were written: the one under way was given up.
inline constexpr const char* kReaderStopped = "已中止：没有写完的阅读文件未保存";
inline constexpr const char* kNoPageList = "这个目录里没有页面列表 xml/Pages.xml，不是下载好的书籍目录：";
inline constexpr const char* kUnknownFormat = "--format 只能是 html、pdf、cbz，用逗号分隔（空表示不生成）：";

// The book folder cannot be used for this run; nothing was requested.
inline constexpr const char* kBookFolderProblemTitle = "无法下载";
inline constexpr const char* kBookInUse = "这本书正在被另一个下载使用";
inline constexpr const char* kCannotWriteBookFolder = "无法写入书籍目录：";
inline constexpr const char* kCannotMakeFolder = "无法创建文件夹：";
inline constexpr const char* kNameTooLong = "文件名太长：";

// Why a page was left out of the PDF or the CBZ.
Text PageProblemText(PageProblem problem);

// "未放入 PDF：pages/7.jpg（不是 JPEG 图片）"; format is "PDF" or "CBZ".
Text LeftOutLine(const char* format, const ReaderLeftOut& page);

// "未生成 book.pdf：没有可放入的页面".
Text NotWrittenLine(const ReaderError& error);

// What the end-of-fetch message adds about the reader: where to open the book, the pages
// left out of the PDF (the first few), the files not written.
Text ReaderMessage(const ReaderReport& report, const Text& bookFolderPath);

// Why an address cannot name a book; `folderName` is the folder it would give.
Text AddressProblemText(AddressProblem problem, const Text& folderName);

// Text from the network (names, addresses, reasons, server details) reaches people only
// through these and EscapeControls (base/Utf8.h): a control character shows as "\x1b".

// Why a file did not arrive, for people: the error table's text (http/FetchErrorTable.h) with
// the connect wait filled in; `detail` is what the secure connection said.
Text FetchErrorText(FetchError error);
Text FetchErrorText(FetchError error, const Text& detail);
// The same, with the status a refusing server answered (0: none came) and the seconds that
// went unanswered (FileOutcome's waitedSeconds; 0: the wait of one attempt).
Text FetchErrorText(FetchError error, const Text& detail, int status, int waitedSeconds = 0);

// "未完成：N 个文件下载失败".
Text UnfinishedStatus(int failed);

// "共 T 个文件，其中 N 个没有下载成功：" with the first few names and reasons, then the
// book folder's full path.
struct NamedFailure {
  Text name;
  Text reason;
};
Text UnfinishedMessage(int requested, const std::vector<NamedFailure>& failures,
                       const Text& bookFolderPath);

}  // namespace bf::texts
