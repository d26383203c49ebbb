#pragma once
// Every text the programs show people, in one place: the window's captions, the status
// texts, the messages, the reasons a file failed, the command line's summary. Each is a Phrase
// (base/Language.h) in Chinese and English; the process's language picks one.

#include <cstdint>
#include <vector>

#include "base/Language.h"
#include "base/Text.h"
#include "book/BookPlan.h"
#include "book/PageRange.h"
#include "fetch/FetchObserver.h"
#include "fetch/FetchReport.h"
#include "http/FetchError.h"
#include "reader/Reader.h"

namespace bf::texts {

// The window's controls.
inline constexpr Phrase kAddressCaption{"网页地址：", "Address:"};
inline constexpr Phrase kStartButton{"开始", "Start"};
inline constexpr Phrase kExitButton{"退出", "Exit"};
// The Start button while a fetch runs: it stops the fetch, and the status then says so.
inline constexpr Phrase kStopButton{"停止", "Stop"};
inline constexpr Phrase kStoppedStatus{"已停止", "Stopped"};
inline constexpr Phrase kStatusCaption{"当前状态：", "Status:"};
inline constexpr Phrase kOkButton{"确定", "OK"};
// Beside OK when a fetch has ended: the book in the browser, its folder in the file manager.
inline constexpr Phrase kOpenBookButton{"打开书", "Open Book"};
inline constexpr Phrase kOpenFolderButton{"打开文件夹", "Open Folder"};
// The system had nothing to open the book or its folder with; the path follows.
inline constexpr Phrase kCannotOpenTitle{"无法打开", "Cannot open"};
inline constexpr Phrase kCannotOpen{"系统无法打开：", "The system could not open: "};
// The program's name, the same in every language.
inline constexpr const char* kWindowTitle = "BookFetch";
inline constexpr Phrase kNoWindow{"无法创建主窗口，程序将退出。",
                                  "Could not create the main window. The program will exit."};

// The status line, in the order a fetch shows them; kDone is also the status at start-up.
inline constexpr Phrase kMakingFolders{"正在创建文件目录", "Creating folders"};
inline constexpr Phrase kFetchingFiles{"正在获取所需文件", "Downloading the book's files"};
inline constexpr Phrase kReadingImageInfo{"正在读取图片服务器的说明...",
                                          "Reading what the image servers say of each page..."};
inline constexpr Phrase kFetchingPages{"正在整合图片，请等待...",
                                       "Downloading pages, please wait..."};
inline constexpr Phrase kDone{"完成", "Done"};

// Messages at the end of a fetch.
inline constexpr Phrase kDoneTitle{"恭喜", "Congratulations"};
inline constexpr Phrase kDoneMessage{"下载完成", "Download complete"};
inline constexpr Phrase kSavedIn{"书保存在：", "Book saved in: "};
inline constexpr Phrase kUnfinishedTitle{"下载未完成", "Download incomplete"};
inline constexpr Phrase kAddressProblemTitle{"网页地址有误", "Invalid address"};

// Reasons a file was not fetched that no download gives.
inline constexpr Phrase kAddressCleared{"网页地址已被清空或改坏，未下载",
                                        "Address cleared or damaged; not downloaded"};
inline constexpr Phrase kNameLeavesFolder{
    "文件名会越出书籍目录，未下载", "File name leads outside the book folder; not downloaded"};
inline constexpr Phrase kNameHasControl{"文件名含有控制字符，未下载",
                                        "File name contains control characters; not downloaded"};
inline constexpr Phrase kNoPagesInList{"页面列表中没有找到任何图片",
                                       "No images found in the page list"};
inline constexpr Phrase kCanvasWithoutImage{"这一页没有图片，未下载",
                                            "This page has no image; not downloaded"};
inline constexpr Phrase kCanvasImageUnusable{
    "这一页的图片地址不能用（不是 http 或 https），未下载",
    "This page's image address is unusable (not http or https); not downloaded"};
inline constexpr Phrase kCanvasBodyUnreadable{"这一页的图片无法识别，未下载",
                                              "This page's image cannot be read; not downloaded"};

// A IIIF book: its manifest, read before anything is created.
inline constexpr Phrase kReadingManifest{"正在读取书目清单…", "Reading the manifest..."};
inline constexpr Phrase kManifestProblemTitle{"书目清单有误", "Invalid manifest"};
inline constexpr Phrase kManifestNotJson{"书目清单不是 JSON：", "The manifest is not JSON: "};
inline constexpr Phrase kNotIiifManifest{"这不是 IIIF 书目清单：", "Not a IIIF manifest: "};
inline constexpr Phrase kManifestTooLarge{"书目清单大于 64 MiB，不予读取",
                                          "The manifest is larger than 64 MiB; not read"};
inline constexpr Phrase kManifestTooManyCanvases{"书目清单中的页面太多：",
                                                 "The manifest has too many canvases: "};
inline constexpr Phrase kManifestIsWebPage{
    "服务器发来的是一个网页（登录页或错误页？），而不是书目清单",
    "The server sent a web page (a login or error page?), not a manifest"};
inline constexpr Phrase kManifestTooDeep{"书目清单嵌套太深：",
                                         "The manifest is nested too deeply: "};
inline constexpr Phrase kManifestNoPages{"书目清单中没有可下载的页面",
                                         "The manifest has no pages to download"};
inline constexpr Phrase kManifestNotFetched{"无法取得书目清单：", "Could not get the manifest: "};
// An address whose shape says nothing: the page it shows is looked at.
inline constexpr Phrase kLookingAtPage{"正在查看网页…", "Looking at the page..."};
inline constexpr Phrase kNoBookTitle{"找不到书", "No book found"};
inline constexpr Phrase kPageNotFetched{"无法打开这个网页：", "Could not open the page: "};
inline constexpr Phrase kPageIsImage{"这个地址是一张图片，不是一本书。",
                                     "The address is an image, not a book."};
inline constexpr Phrase kPageIsNoWebPage{"这个地址既不是网页，也不是书目清单。",
                                         "The address is neither a web page nor a manifest."};
inline constexpr Phrase kPageAsksToSignIn{
    "这个网页要求登录（登录页？），上面找不到书。",
    "The page asks to sign in (a login page?); it shows no book."};
inline constexpr Phrase kPageShowsNoBook{
    "这个网页（{}）上找不到书的书目清单或 HTML5 翻页书。",
    "The page (\"{}\") links no manifest and no HTML5 flipbook."};
inline constexpr Phrase kAddressShapes{
    "能识别的地址：翻页书的首页（http://主机/目录/书名/1/Default.html）、IIIF 书目清单"
    "（…/manifest.json、…/manifest）、Internet Archive 的书（https://archive.org/details/…）、"
    "以 manifest= 或 iiif-content= 指明书目清单的阅读器地址，以及链接书目清单或 HTML5 "
    "翻页书的网页。",
    "Understood: a flipbook's start page (http://HOST/FOLDER/BOOK/1/Default.html), a IIIF "
    "manifest (.../manifest.json, .../manifest), an Internet Archive book "
    "(https://archive.org/details/...), a viewer address naming its manifest (manifest=, "
    "iiif-content=), and a page that links a manifest or holds an HTML5 flipbook."};
// A page showing several books: the list that follows can be given to -i as it stands.
inline constexpr Phrase kPageShowsSeveral{
    "这个网页上有 {} 本书，请选一本（下面的列表可直接交给 -i）：",
    "The page shows {} books; pick one (the list below can be given to -i as it is):"};
inline constexpr Phrase kArchiveNoImages{
    "Internet Archive 不提供这本书的页面图片（可能只能借阅）：",
    "The Internet Archive gives no page images of this book (it may be for lending only): "};
// An HTML5 flipbook export that cannot be fetched.
inline constexpr Phrase kExportNotConfig{"config.js 中没有 bookConfig，不是 HTML5 翻页书的配置",
                                         "config.js holds no bookConfig: no HTML5 flipbook"};
inline constexpr Phrase kExportEncrypted{"这本 HTML5 翻页书的页面列表是加密的，无法读取",
                                         "This HTML5 flipbook's page list is encrypted"};
inline constexpr Phrase kExportPassword{"这本 HTML5 翻页书设有密码",
                                        "This HTML5 flipbook is protected by a password"};
inline constexpr Phrase kExportNoPages{"这本 HTML5 翻页书的配置中没有页面",
                                       "This HTML5 flipbook's configuration names no page"};
inline constexpr Phrase kExportTooManyPages{
    "这本 HTML5 翻页书的页面太多（超过 100000 页）",
    "This HTML5 flipbook has too many pages (over 100,000)"};
// IIIF collections: a volume among the others, and what stops one.
inline constexpr Phrase kVolumeOf{"第 {}/{} 册：", "Volume {} of {}: "};
inline constexpr Phrase kCollectionEmpty{"这个合集中没有书", "The collection holds no book"};
inline constexpr Phrase kCollectionTooLarge{
    "合集太大（超过 10000 本书或嵌套超过 8 层）",
    "The collection is too large (over 10,000 books or nested over 8 levels)"};
inline constexpr Phrase kCollectionTitle{"合集", "Collection"};
inline constexpr Phrase kCollectionDone{
    "合集共 {} 本书，{} 本下载完整。\n保存在：{}",
    "The collection has {} books; {} arrived whole.\nSaved in: {}"};

// Something said of a page fetched all the same.
inline constexpr Phrase kNote{"注意：", "Note: "};
inline constexpr Phrase kSmallerThanCanvas{"服务器给出的图片小于页面尺寸",
                                           "The server's image is smaller than the page"};
inline constexpr Phrase kWholeImageForPart{
    "服务器不能只给出页面所用的部分，下载了整幅图片",
    "The server cannot cut out the part the page shows; the whole image was downloaded"};
inline constexpr Phrase kPageRemoved{"书目清单中已没有这一页，已从书籍目录中删除",
                                     "No longer in the manifest; removed from the book folder"};
// A page joined from the tiles an image server gives at full size.
inline constexpr Phrase kReencoded{"图块无法无损拼接，已重新压缩",
                                   "The tiles could not be joined losslessly; the page was "
                                   "compressed again"};
// Why a book went to "Book of Hours (2)": the folder its title names holds another book.
inline constexpr Phrase kFolderHoldsAnotherBook{"书籍目录“{}”中已有另一本书",
                                                "the book folder \"{}\" holds another book"};
inline constexpr Phrase kOutOfMemory{
    "内存不足，下载已停止；已下载的文件留作下次继续",
    "Out of memory: the download stopped; what arrived is kept for the next run"};

// The command line's summary and progress.
inline constexpr Phrase kBookFolder{"书籍目录：", "Book folder: "};
inline constexpr Phrase kFetchedCount{"已下载：", "Downloaded: "};
inline constexpr Phrase kFilesUnit{" 个文件", " files"};
inline constexpr Phrase kFailed{"失败：", "Failed: "};
inline constexpr Phrase kPageFailed{"失败", "failed"};
inline constexpr Phrase kHeaderValueRefused{
    "不能发送含有回车、换行或零字节的值：",
    "Cannot send a value containing CR, LF or a zero byte: "};
inline constexpr Phrase kCookieFileUnreadable{"无法读取 cookie 文件：",
                                              "Cannot read the cookie file: "};
inline constexpr Phrase kStopped{"已中止：未完成的文件留作下次继续",
                                 "Stopped: unfinished files are kept for the next run"};
inline constexpr Phrase kCannotReadList{"无法读取地址列表：", "Cannot read the address list: "};
inline constexpr Phrase kNoAddress{"没有给出网页地址", "No address given"};
// Limits out of range, followed by the value given.
inline constexpr Phrase kBadMaxFileSize{
    "--max-file-size 应为 1 字节到 2G 之间的大小，可带 K、M、G 后缀（如 512M）：",
    "--max-file-size takes a size from 1 byte to 2G, with an optional K, M or G suffix (e.g. "
    "512M): "};
inline constexpr Phrase kBadLowSpeed{
    "--low-speed 应为“字节数 秒数”：秒数 1 到 3600，字节数 0 到 2G，可带 K、M、G 后缀；"
    "0 0 表示不限：",
    "--low-speed takes \"BYTES SECONDS\": SECONDS 1 to 3600, BYTES 0 to 2G with an optional K, M "
    "or G suffix; 0 0 means no limit: "};
inline constexpr Phrase kBadSize{
    "--size 应为 max 或 1 到 65500 之间的像素数（页面较长一边的像素）：",
    "--size takes max or a number of pixels from 1 to 65500 (a page's longer side): "};
inline constexpr Phrase kBadPages{
    "--pages 应为页码范围，如 1-20,35,40-（从 1 数起；唯一的页面标签也可作端点，如 ii-12）：",
    "--pages takes page ranges such as 1-20,35,40- (counted from 1; a page label that is unique "
    "may be a bound, as in ii-12): "};
inline constexpr Phrase kBadRate{
    "--rate 应为大于 0 的数：每秒向同一服务器发出的请求数，可带小数（如 0.5 即每 2 秒一个）：",
    "--rate takes a number above 0: requests a second to each server, fractions allowed (0.5 is "
    "one every 2 seconds): "};

// A size in B, KB, MB or GB (of 1024): "512 B", "34.1 KB", "12.3 MB".
Text SizeText(std::int64_t bytes);
// A time as "0:12" or "1:02:03"; below ten seconds "3.2 秒" / "3.2 s".
Text DurationText(double seconds);
// How far the pages have come, as the window's bar and the command line's progress line show
// it: "180 / 200 页，2 页失败  12.3 MB  1.2 MB/s  剩余 0:12".
Text ProgressText(const FetchProgress& progress);
// What the end of a fetch says happened: "200 / 200 页，12.3 MB，用时 1:23" (a book without
// pages counts the files that arrived), or that every file was current ("207 个文件均未改变").
Text TallyText(const FetchTally& tally, int filesFetched);
// The command line's count of the files: "已下载：19 / 207 个文件", with the ones found current
// apart ("，195 个未改变"), or "207 个文件均未改变".
Text FilesFetchedText(int fetched, const FetchTally& tally);
// "未下载：188 个文件", saying when the pages were not listed yet.
Text NotFetchedText(int notFetched, bool stagesLeft);
// "用时 1:23，收到 12.3 MB，平均 150.2 KB/s".
Text TotalsText(const FetchTally& tally);
// Said once when a IIIF book is asked at the pace kept for such servers unless --rate says.
Text IiifPaceText(double requestsPerSecond);

// The command line's --verbose trace: an exchange that failed and why; a new connection and
// the protocol it speaks; a host that asked for less, and how many files go to it at once now;
// a host given up.
Text TraceFailedText(const Text& address, const Text& reason);
Text TraceConnectedText(const Text& place, const Text& protocol);
Text TraceSlowedText(const Text& place, int allowed);
Text TraceGivenUpText(const Text& place, const Text& reason);

// The command line's help, in one language whatever the parser prints of its own: what the
// program does (with the IIIF pace and connections to fill in), each option, the labels the
// parser puts around them, and its refusals.
inline constexpr Phrase kCliAbout{
    "把在线电子书下载到本地的书籍目录，一本接一本，可离线阅读。ADDRESS 有两种：\n"
    "  翻页书的首页，如 http://主机/shelf/vol7/1/Default.html：下载首页、六个固定文件和\n"
    "    页面列表中的每张页面图片，放进以地址第 4、5 段命名的书籍目录（shelfvol7）；\n"
    "  IIIF 书目清单，如 https://主机/iiif/书名/manifest.json：下载清单中每一页的图片，\n"
    "    放进以书名命名的书籍目录。对 IIIF 服务器默认每秒最多 {} 个请求、{} 个连接，\n"
    "    --rate 可改。\n",
    "Downloads online e-books into local book folders, one after another, to read offline. Two\n"
    "kinds of ADDRESS:\n"
    "  a flipbook's start page, e.g. http://HOST/shelf/vol7/1/Default.html: the start page,\n"
    "    six fixed files and every page image its page list names, into a book folder named\n"
    "    after pieces 4 and 5 of the address (shelfvol7);\n"
    "  a IIIF manifest, e.g. https://HOST/iiif/BOOK/manifest.json: the image of every page it\n"
    "    lists, into a book folder named after its title. IIIF servers are asked at most {}\n"
    "    requests a second over {} connections unless --rate says otherwise.\n"};
inline constexpr Phrase kCliFooter{
    "下载页面之后，阅读文件写入书籍目录：index.html（离线时在任何浏览器中都能用的翻页阅读器）、\n"
    "book.pdf（页面的 JPEG 原样放入），以及按需生成的 book.cbz。放不进去的页面会列出。\n"
    "退出码：0 所有文件都已下载；1 有文件失败或被拒绝（逐一列出），或阅读文件无法写入；\n"
    "2 地址不能指向一本书（没有为它创建任何东西）、目录中没有页面列表，或命令行有误；\n"
    "多本书时取最差者。Ctrl-C 在一秒内停止，保留未完成的文件供下次继续：130（SIGINT）或\n"
    "143（SIGTERM）。",
    "After the pages, the reader files go into the book folder: index.html (a page viewer that\n"
    "works offline in any browser), book.pdf (the page JPEGs unchanged) and, on request,\n"
    "book.cbz. Pages that cannot go into them are listed.\n"
    "Exit codes: 0 every file arrived; 1 some file failed or was refused (each is listed), or a\n"
    "reader file could not be written; 2 an address cannot name a book (nothing was created\n"
    "for it), the folder holds no page list, or the command line is wrong; with several books,\n"
    "the worst of them. Ctrl-C stops within a second and keeps the partial files for the next\n"
    "run: 130 (SIGINT) or 143 (SIGTERM)."};
inline constexpr Phrase kHelpAddress{
    "翻页书的首页地址或 IIIF 书目清单的地址（以 http:// 或 https:// 开头）",
    "a flipbook's start page or a IIIF manifest (http:// or https://)"};
inline constexpr Phrase kHelpInput{"地址列表文件：每行一个地址，# 开头的行是注释",
                                   "a file of addresses, one a line, # starts a comment"};
inline constexpr Phrase kHelpDirectory{
    "存放书籍目录的文件夹，没有时连同上级文件夹一起创建（默认：当前目录）",
    "the folder that receives the book folders, made (with its parents) when missing "
    "(default: the current directory)"};
inline constexpr Phrase kHelpConnections{
    "同时从一个服务器下载的文件数，1 到 16（默认：HTTP/1.1 为 6，HTTP/2 为连接允许的数目；1 "
    "即一次一个文件）",
    "files at once from a server, 1 to 16 (default: 6 over HTTP/1.1, as many as the connection "
    "allows over HTTP/2; 1 fetches one file at a time)"};
inline constexpr Phrase kHelpQuiet{"除失败外什么都不显示", "print nothing but failures"};
inline constexpr Phrase kHelpVerbose{
    "显示每个请求的方法和地址、回应的状态和要紧的头部，以及每个连接用的协议；cookie 和认证"
    "的值不显示。写两次（-vv）显示全部头部",
    "show each request's method and address, each response's status and the headers that "
    "matter, and the protocol of each connection; cookie and authorization values are hidden. "
    "Twice (-vv): every header"};
inline constexpr Phrase kHelpVersion{"显示版本和所用的库，然后退出",
                                     "print the version and the libraries it was built with, "
                                     "then exit"};
inline constexpr Phrase kHelpHelp{"显示这份说明，然后退出", "print this help, then exit"};
inline constexpr Phrase kHelpHttp11{
    "只用 HTTP/1.1（默认：HTTPS 服务器选用 HTTP/2 时，一本书的所有文件走一个连接）",
    "speak HTTP/1.1 only (default: HTTP/2 with HTTPS servers that choose it, all files of a "
    "book over one connection)"};
inline constexpr Phrase kHelpFormat{
    "要生成的阅读文件：html、pdf、cbz，用逗号分隔；空表示不生成",
    "reader files to write: html, pdf, cbz, comma-separated; empty for none"};
inline constexpr Phrase kHelpReaderOnly{"不联网，为以前下载的 BOOK_FOLDER 重新生成阅读文件",
                                        "(re)write the reader files of BOOK_FOLDER, fetched "
                                        "before, without the network"};
inline constexpr Phrase kHelpReferer{
    "首页之后每个文件请求时带的 Referer（默认：首页地址；空：不带）",
    "the Referer sent with every file after the start page (default: the start page's "
    "address; empty: none)"};
inline constexpr Phrase kHelpUserAgent{
    "每个请求带的 User-Agent（默认：BookFetch/版本号；空：不带）",
    "the User-Agent sent with every request (default: BookFetch/VERSION; empty: none)"};
inline constexpr Phrase kHelpCookie{"发给首页所在主机的 cookie，写作 'NAME=VALUE; NAME2=VALUE2'",
                                    "cookies for the start page's host, as 'NAME=VALUE; "
                                    "NAME2=VALUE2'"};
inline constexpr Phrase kHelpLoadCookies{
    "Netscape 格式的 cookie 文件（浏览器的导出工具、wget 和 curl 写的那种）；每个 cookie "
    "只发给它指明的主机和路径",
    "a cookie file in the Netscape format (as browsers' export tools, wget and curl write); "
    "each cookie goes only to the hosts and paths it names"};
inline constexpr Phrase kHelpMaxFileSize{
    "大于此值的文件放弃：1 字节到 2G，K、M、G 表示 KiB、MiB、GiB（默认 512M）",
    "a file larger than this is abandoned: 1 byte to 2G, K, M or G for KiB, MiB, GiB "
    "(default 512M)"};
inline constexpr Phrase kHelpLowSpeed{
    "SECONDS 秒（1 到 3600）内收不到 BYTES 字节的文件放弃，留待下次继续；BYTES 写法同 SIZE"
    "（默认：1024 30；0 0 表示不限）",
    "a file that moves fewer than BYTES in SECONDS (1 to 3600) is abandoned and kept for a "
    "later run; BYTES as SIZE (default: 1024 30; 0 0: no limit)"};
inline constexpr Phrase kHelpRate{
    "每秒向同一服务器最多发 N 个请求，重试和重定向都算在内；可带小数，如 0.5 即每 2 秒一个"
    "（默认：翻页书不限，IIIF 书每秒 {} 个）",
    "at most N requests a second to each server, retries and redirects included; fractions "
    "allowed, e.g. 0.5 for one every 2 seconds (default: no limit for a flipbook, {} for a "
    "IIIF book)"};
inline constexpr Phrase kHelpSize{
    "IIIF 书：页面较长一边至多 N 像素，取服务器提供的不小于 N 的最小尺寸，没有则取小于 N "
    "的最大尺寸；"
    "max（默认）为服务器能给的最大尺寸，整图受限时由图块拼成",
    "IIIF books: at most N pixels on a page's longer side, the smallest size the image server "
    "gives at or above N, or the largest below it; max (the default) is the largest it gives, "
    "joined from its tiles where it caps whole images"};
inline constexpr Phrase kHelpPages{
    "只下载这些页面，如 1-20,35,40-（按书中顺序从 1 数起；唯一的 IIIF 页面标签也可作端点，如 "
    "ii-12）；"
    "以前下载的页面保留，阅读文件包含书籍目录中已有的页面",
    "fetch only these pages, e.g. 1-20,35,40- (counted from 1 in the book's order; a IIIF page "
    "label that is unique may be a bound, as in ii-12); pages fetched before stay, and the "
    "reader files hold the pages the book folder has"};
inline constexpr Phrase kHelpResolve{
    "连接 HOST:PORT 时改连 ADDRESS（IPv4 地址），不查域名；Host 和证书仍按 HOST 检查；可多次给出",
    "connect to ADDRESS (an IPv4 address) for HOST:PORT instead of looking the name up; the "
    "Host line and the certificate still go by HOST; may be given more than once"};
inline constexpr Phrase kBadResolve{
    "--resolve 应为 主机:端口:IPv4 地址，如 example.org:443:127.0.0.1：",
    "--resolve takes HOST:PORT:ADDRESS with an IPv4 address, e.g. example.org:443:127.0.0.1: "};
inline constexpr Phrase kHelpUsage{"用法", "Usage"};
inline constexpr Phrase kHelpOptionsLabel{"选项", "OPTIONS"};
inline constexpr Phrase kHelpOptionsGroup{"选项", "Options"};
inline constexpr Phrase kHelpPositionals{"参数", "Positionals"};
inline constexpr Phrase kNoAddressWithReaderOnly{"--reader-only 不能与 ADDRESS 同用",
                                                 "--reader-only takes no ADDRESS"};
inline constexpr Phrase kBadConnections{"-j（--connections）应为 1 到 16 的整数：",
                                        "-j (--connections) takes a whole number from 1 to 16: "};
inline constexpr Phrase kUnknownArguments{"不认识的参数：", "Unknown arguments: "};
inline constexpr Phrase kMissingValue{"这个选项缺少值：", "This option needs a value: "};
inline constexpr Phrase kBadCommandLine{"命令行有误：", "Command line error: "};
inline constexpr Phrase kSeeHelp{"用 --help 查看用法。", "See --help for how to use it."};
// The help's description and --rate's, the IIIF pace filled in.
Text CliAboutText(double iiifRequestsPerSecond, int iiifConnections);
Text RateHelpText(double iiifRequestsPerSecond);

// The reader files written beside a book.
inline constexpr Phrase kWritingReader{"正在生成离线阅读文件...",
                                       "Writing the offline reader files..."};
inline constexpr Phrase kReadOffline{"可离线阅读：", "Read offline: "};
inline constexpr Phrase kReaderFile{"阅读文件：", "Reader file: "};
// Stopped while the reader files were written: the one under way was given up.
inline constexpr Phrase kReaderStopped{"已中止：没有写完的阅读文件未保存",
                                       "Stopped: the unfinished reader file was not saved"};
inline constexpr Phrase kManifestUnreadable{
    "这个目录里的书目清单 manifest.json 无法读取：",
    "This folder's manifest, manifest.json, cannot be read: "};
inline constexpr Phrase kNoPageList{
    "这个目录里没有页面列表 xml/Pages.xml，不是下载好的书籍目录：",
    "This folder has no page list xml/Pages.xml; it is not a downloaded book folder: "};
inline constexpr Phrase kUnknownFormat{
    "--format 只能是 html、pdf、cbz，用逗号分隔（空表示不生成）：",
    "--format takes html, pdf, cbz, comma-separated (empty for none): "};

// The book folder cannot be used for this run; nothing was requested.
inline constexpr Phrase kBookFolderProblemTitle{"无法下载", "Cannot download"};
inline constexpr Phrase kBookInUse{"这本书正在被另一个下载使用",
                                   "This book is in use by another download"};
inline constexpr Phrase kCannotWriteBookFolder{"无法写入书籍目录：",
                                               "Cannot write to the book folder: "};
inline constexpr Phrase kCannotMakeFolder{"无法创建文件夹：", "Cannot create the folder: "};
inline constexpr Phrase kNameTooLong{"文件名太长：", "File name too long: "};

// A reason after a name: "（文件太大）", " (File too large)"; the reason is escaped.
Text InBrackets(const Text& reason);

// Why a page was left out of the PDF or the CBZ.
Text PageProblemText(PageProblem problem);

// "未放入 PDF：pages/7.jpg（不是 JPEG 图片）"; format is "PDF" or "CBZ".
Text LeftOutLine(const char* format, const ReaderLeftOut& page);

// "未生成 book.pdf：没有可放入的页面".
// The WebP pages book.pdf holds as JPEG, said once.
Text ConvertedLine(int pages);
Text NotWrittenLine(const ReaderError& error);

// What the end-of-fetch message adds about the reader: where to open the book, the pages
// left out of the PDF (the first few), the files not written.
Text ReaderMessage(const ReaderReport& report, const Text& bookFolderPath);

// "这个网页（Title）上找不到书…"; "这个网页上有 3 本书…"; "第 3/12 册：".
Text PageShowsNoBook(const Text& title);
Text PageShowsSeveral(int count);
Text VolumeOf(int number, int count);
// A collection's closing message: how many of its books arrived whole, and where.
Text CollectionMessage(int complete, int count, const Text& folderPath);

// "书籍目录“Book of Hours”中已有另一本书".
Text FolderHoldsAnotherBook(const Text& taken);

// Why an address cannot name a book; `folderName` is the folder it would give.
Text AddressProblemText(AddressProblem problem, const Text& folderName);
// The start page of the address did not arrive, so it names no book: why, and the kinds of
// address that work.
Text StartPageMissingText(const Text& reason);

// Text from the network (names, addresses, reasons, server details) reaches people only
// through these and EscapeControls (base/Utf8.h): a control character shows as "\x1b".

// Why a file did not arrive, for people: the error table's text (http/FetchErrorTable.h) with
// the connect wait filled in; `detail` is what the secure connection said.
Text FetchErrorText(FetchError error);
Text FetchErrorText(FetchError error, const Text& detail);
// The same, with the status a refusing server answered (0: none came) and the seconds that
// went unanswered (FileResult's waitedSeconds; 0: the wait of one attempt).
Text FetchErrorText(FetchError error, const Text& detail, int status, int waitedSeconds = 0);

// A pause for people: "24 小时", "5 minutes", "90 秒".
Text Duration(int seconds);

// What a note says of a page that comes smaller than its image: "服务器只提供 1024×1448，原图
// 4096×5793"; and of one whose tiles would make a page larger than a JPEG holds.
Text ServerCappedText(std::int64_t width, std::int64_t height, std::int64_t imageWidth,
                      std::int64_t imageHeight);
Text TooLargeToJoinText(std::int64_t width, std::int64_t height, std::int64_t imageWidth,
                        std::int64_t imageHeight);
// The image server's description could not be used (why): the page came as before.
Text ImageInfoUnusableText(const Text& why);
// A page whose tiles did not make a page: one was damaged (and goes, to be fetched again), or
// they cannot be joined (why, short English).
Text TileDamagedText(const Text& why);
Text JoinFailedText(const Text& why);
// "服务器要求放慢，现在每秒 0.4 个请求".
Text PaceLoweredText(double perSecond);
// Why --pages names no page of a book of `pages` pages; `detail` is the label at fault.
Text PageRangeProblemText(PageRangeProblem problem, const Text& detail, std::size_t pages);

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

// Every phrase of the table and of the texts made from it, for the check that each language
// has its own words.
std::vector<Phrase> EveryPhrase();

}  // namespace bf::texts
