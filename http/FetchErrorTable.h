/*
 * Gives each FetchError one constant row of facts by using the enumerator's value as an index into
 * an array, so a lookup is one bounds-checked array access rather than a switch. The array's order
 * must match the enum's declaration order exactly; a compile-time check walks every row and stops
 * the build if a row is missing, extra or out of place. FetchErrorInfo is the lookup, and
 * FetchErrorName in FetchError.cpp reads its name column through it. A value beyond the array gets
 * the kUnknownFetchError row instead of reading past the end.
 */
#pragma once
// Everything said about each FetchError, one row per error in the enum's order: its name for
// logs, the phase that finds it, whether a fetch tries again, the single-download call's step
// code and the text people read (Chinese and English; fetch/Texts.cpp composes it further).

#include <cstddef>
#include <iterator>

#include "base/Language.h"
#include "http/FetchError.h"
#include "http/StepCodes.h"

namespace bf {

// The stage of a fetch that finds an error; kNone is used only by the row for FetchError::kNone
// and by kUnknownFetchError, and each other value is shared by all errors listed under the
// matching heading in the enum.
enum class FetchPhase { kNone, kConnect, kTls, kRequest, kResponse, kBody, kLocalFile, kCaller };

// Whether a fetch makes another attempt after the error, read per row.
enum class FetchRetry {
  // For errors a new attempt would meet again, such as a bad URL, a refused certificate or a local
  // file problem, and for kStreamRefused, whose request the connections have already sent again.
  kNo,
  // For errors that may pass, such as a refused or timed-out connect, a failed send, a missing
  // response or a body cut off.
  kYes,
  // Used by the kHttpStatus row alone, so the answer depends on the status the result carries.
  kByStatus,  // only for the statuses that say "later" (FileFetch.cpp's IsTransient)
};

// One row of the table; the compile-time check below requires the row at index i to carry the
// enumerator whose value is i.
struct FetchErrorRow {
  // Repeats the enumerator this row describes, so the order check can compare it with the row's
  // position.
  FetchError error;
  // Returned as-is by FetchErrorName; every row here gives a literal, so it is never null.
  const char* name;
  // The stage that finds the error, matching the heading the enum lists it under.
  FetchPhase phase;
  // The retry rule, interpreted by the fetch code rather than here.
  FetchRetry retry;
  // Several errors share a code: for example kSocketFailed and kOutOfDescriptors both give
  // kHttpCreateFailed, kBindFailed gives kHttpBindFailed, and every other connect or
  // secure-handshake error gives kHttpConnectFailed.
  int stepCode;       // the single-download call's code into a file
  // True in exactly four rows, kStreamReset, kBodyTimedOut, kConnectionLost and kBodyCutShort, all
  // errors that arrive after part of a body and all marked for retry.
  bool keptInMemory;  // into memory the body so far counts as received (kHttpOk)
  // The Chinese and English texts; the connect-wait mark appears in the kConnectTimedOut,
  // kResponseTimedOut and kBodyTimedOut rows, whose texts read the same for the first two.
  Phrase text;        // kConnectWaitMark stands for the connect wait's seconds
};

// Where a text names the connect wait.
inline constexpr const char* kConnectWaitMark = "{wait}";

// One row to an error, its texts on a line of their own.
// clang-format off
inline constexpr FetchErrorRow kFetchErrors[] = {
    {FetchError::kNone, "none", FetchPhase::kNone, FetchRetry::kNo, kHttpOk, false, {"", ""}},
    // Connecting.
    {FetchError::kBadUrl, "bad URL", FetchPhase::kConnect, FetchRetry::kNo, kHttpConnectFailed,
     false,
     {"地址无法使用", "Unusable address"}},
    {FetchError::kSocketFailed, "socket failed", FetchPhase::kConnect, FetchRetry::kNo,
     kHttpCreateFailed, false,
     {"无法创建网络连接", "Could not create a network connection"}},
    {FetchError::kOutOfDescriptors, "out of descriptors", FetchPhase::kConnect, FetchRetry::kNo,
     kHttpCreateFailed, false,
     {"打开的文件太多，超出了系统的上限", "Too many open files: the system's limit was reached"}},
    {FetchError::kBindFailed, "bind failed", FetchPhase::kConnect, FetchRetry::kNo, kHttpBindFailed,
     false,
     {"无法绑定本地端口", "Could not bind a local port"}},
    {FetchError::kNameNotFound, "name not found", FetchPhase::kConnect, FetchRetry::kNo,
     kHttpConnectFailed, false,
     {"找不到服务器", "Could not resolve host"}},
    {FetchError::kConnectRefused, "connection refused", FetchPhase::kConnect, FetchRetry::kYes,
     kHttpConnectFailed, false,
     {"服务器拒绝连接", "Connection refused"}},
    {FetchError::kConnectTimedOut, "connect timed out", FetchPhase::kConnect, FetchRetry::kYes,
     kHttpConnectFailed, false,
     {"服务器在 {wait} 秒内没有响应", "No response from the server within {wait} seconds"}},
    {FetchError::kConnectFailed, "connect failed", FetchPhase::kConnect, FetchRetry::kYes,
     kHttpConnectFailed, false,
     {"无法连接服务器", "Could not connect to the server"}},
    {FetchError::kHostNotAnswering, "host not answering", FetchPhase::kConnect, FetchRetry::kNo,
     kHttpConnectFailed, false,
     {"无法连接服务器，不再向它请求", "Could not connect to the server; giving up on it"}},
    // The secure handshake.
    {FetchError::kCertificate, "certificate not trusted", FetchPhase::kTls, FetchRetry::kNo,
     kHttpConnectFailed, false,
     {"证书无法验证", "Certificate not trusted"}},
    {FetchError::kTlsFailed, "TLS handshake failed", FetchPhase::kTls, FetchRetry::kNo,
     kHttpConnectFailed, false,
     {"安全连接失败", "Secure connection failed"}},
    // The request.
    {FetchError::kBadHeaderValue, "bad header value", FetchPhase::kRequest, FetchRetry::kNo,
     kHttpSendFailed, false,
     {"请求发送失败", "Could not send the request"}},
    {FetchError::kSendFailed, "send failed", FetchPhase::kRequest, FetchRetry::kYes,
     kHttpSendFailed, false,
     {"请求发送失败", "Could not send the request"}},
    // The response header.
    {FetchError::kNoResponse, "no response", FetchPhase::kResponse, FetchRetry::kYes,
     kHttpBadResponse, false,
     {"服务器没有回应就断开了连接", "The server closed the connection without a response"}},
    // Sent again by the connections for a while already: no further attempt.
    {FetchError::kStreamRefused, "stream refused", FetchPhase::kResponse, FetchRetry::kNo,
     kHttpBadResponse, false,
     {"服务器拒绝处理这个请求", "The server declined to process the request"}},
    {FetchError::kStreamReset, "stream reset", FetchPhase::kResponse, FetchRetry::kYes,
     kHttpIncomplete, true,
     {"服务器中断了这个文件的传输", "The server broke off sending this file"}},
    {FetchError::kResponseTimedOut, "response timed out", FetchPhase::kResponse, FetchRetry::kYes,
     kHttpBadResponse, false,
     {"服务器在 {wait} 秒内没有响应", "No response from the server within {wait} seconds"}},
    {FetchError::kHostSilent, "host silent", FetchPhase::kResponse, FetchRetry::kNo,
     kHttpBadResponse, false,
     {"服务器没有响应，不再向它请求", "No response from the server; giving up on it"}},
    {FetchError::kHostAskedToWait, "host asked to wait", FetchPhase::kResponse, FetchRetry::kNo,
     kHttpBadResponse, false,
     {"服务器要求以后再试，这次不再向它请求",
      "The server asked to try again later; not asking it again this run"}},
    {FetchError::kBadResponse, "bad response", FetchPhase::kResponse, FetchRetry::kNo,
     kHttpBadResponse, false,
     {"服务器的回应无法识别", "Unrecognised response from the server"}},
    {FetchError::kHttpVersion, "not HTTP/1.1", FetchPhase::kResponse, FetchRetry::kNo,
     kHttpBadResponse, false,
     {"服务器的回应无法识别", "Unrecognised response from the server"}},
    {FetchError::kHttpStatus, "HTTP status", FetchPhase::kResponse, FetchRetry::kByStatus,
     kHttpBadResponse, false,
     {"服务器没有提供这个文件", "The server did not provide this file"}},
    {FetchError::kRangeNotSatisfiable, "range not satisfiable", FetchPhase::kResponse,
     FetchRetry::kNo, kHttpBadResponse, false,
     {"服务器上的文件与已下载的部分不符", "The file on the server does not match the part already downloaded"}},
    // The partial file is gone; the next try starts over.
    {FetchError::kRangeMismatch, "range mismatch", FetchPhase::kResponse, FetchRetry::kYes,
     kHttpIncomplete, false,
     {"服务器上的文件与已下载的部分不符", "The file on the server does not match the part already downloaded"}},
    {FetchError::kTooLarge, "too large", FetchPhase::kResponse, FetchRetry::kNo, kHttpBadResponse,
     false,
     {"文件太大", "File too large"}},
    {FetchError::kTooManyRedirects, "too many redirects", FetchPhase::kResponse, FetchRetry::kNo,
     kHttpBadResponse, false,
     {"重定向次数过多", "Too many redirects"}},
    {FetchError::kBadRedirect, "bad redirect", FetchPhase::kResponse, FetchRetry::kNo,
     kHttpBadResponse, false,
     {"重定向的地址无法使用", "Unusable redirect address"}},
    // The body.
    {FetchError::kBodyTimedOut, "body timed out", FetchPhase::kBody, FetchRetry::kYes,
     kHttpIncomplete, true,
     {"传输太慢：服务器 {wait} 秒内没有再发送数据", "Transfer too slow: no data from the server for {wait} seconds"}},
    {FetchError::kConnectionLost, "connection lost", FetchPhase::kBody, FetchRetry::kYes,
     kHttpIncomplete, true,
     {"文件没有完整收到", "File not received in full"}},
    {FetchError::kBodyCutShort, "body cut short", FetchPhase::kBody, FetchRetry::kYes,
     kHttpIncomplete, true,
     {"文件没有完整收到", "File not received in full"}},
    {FetchError::kBodyTooLong, "body too long", FetchPhase::kBody, FetchRetry::kNo, kHttpIncomplete,
     false,
     {"文件没有完整收到", "File not received in full"}},
    {FetchError::kBodyTooLarge, "body too large", FetchPhase::kBody, FetchRetry::kNo,
     kHttpIncomplete, false,
     {"文件太大", "File too large"}},
    {FetchError::kFileTooLarge, "file too large", FetchPhase::kBody, FetchRetry::kNo,
     kHttpIncomplete, false,
     {"文件太大", "File too large"}},
    {FetchError::kTooSlow, "too slow", FetchPhase::kBody, FetchRetry::kNo, kHttpIncomplete, false,
     {"下载太慢", "Download too slow"}},
    {FetchError::kUndecodable, "cannot decode", FetchPhase::kBody, FetchRetry::kNo, kHttpIncomplete,
     false,
     {"无法解压", "Could not decompress"}},
    {FetchError::kNotAnImage, "not an image", FetchPhase::kBody, FetchRetry::kNo, kHttpIncomplete,
     false,
     {"不是图片", "Not an image"}},
    {FetchError::kWebPageNotImage, "web page, not an image", FetchPhase::kBody, FetchRetry::kNo,
     kHttpIncomplete, false,
     {"服务器发来的是网页（错误页或登录页？），不是图片",
      "The server sent a web page (an error or login page?), not an image"}},
    // The local file.
    {FetchError::kAllNamesTaken, "all names taken", FetchPhase::kLocalFile, FetchRetry::kNo,
     kHttpIncomplete, false,
     {"无法写入书籍目录", "Cannot write to the book folder"}},
    {FetchError::kNameTooLong, "name too long", FetchPhase::kLocalFile, FetchRetry::kNo,
     kHttpIncomplete, false,
     {"文件名太长", "File name too long"}},
    {FetchError::kCannotWrite, "cannot write", FetchPhase::kLocalFile, FetchRetry::kNo,
     kHttpIncomplete, false,
     {"无法写入书籍目录", "Cannot write to the book folder"}},
    {FetchError::kSymlinkFolder, "folder is a symbolic link", FetchPhase::kLocalFile,
     FetchRetry::kNo, kHttpIncomplete, false,
     {"文件夹是符号链接，未写入", "Folder is a symbolic link: not written"}},
    {FetchError::kPartialLocked, "partial file locked", FetchPhase::kLocalFile, FetchRetry::kNo,
     kHttpIncomplete, false,
     {"另一个下载正在写这个文件", "Another download is writing this file"}},
    {FetchError::kFileOpenFailed, "file open failed", FetchPhase::kLocalFile, FetchRetry::kNo,
     kHttpIncomplete, false,
     {"无法写入书籍目录", "Cannot write to the book folder"}},
    {FetchError::kFileOutOfDescriptors, "file out of descriptors", FetchPhase::kLocalFile,
     FetchRetry::kNo, kHttpIncomplete, false,
     {"打开的文件太多，超出了系统的上限", "Too many open files: the system's limit was reached"}},
    {FetchError::kWriteFailed, "write failed", FetchPhase::kLocalFile, FetchRetry::kNo,
     kHttpIncomplete, false,
     {"无法写入书籍目录", "Cannot write to the book folder"}},
    {FetchError::kRenameFailed, "rename failed", FetchPhase::kLocalFile, FetchRetry::kNo,
     kHttpIncomplete, false,
     {"无法写入书籍目录", "Cannot write to the book folder"}},
    {FetchError::kDiskFull, "disk full", FetchPhase::kLocalFile, FetchRetry::kNo, kHttpIncomplete,
     false,
     {"磁盘空间不足", "Disk full"}},
    {FetchError::kOutOfMemory, "out of memory", FetchPhase::kLocalFile, FetchRetry::kNo,
     kHttpIncomplete, false,
     {"内存不足", "Out of memory"}},
    // The caller.
    {FetchError::kCancelled, "cancelled", FetchPhase::kCaller, FetchRetry::kNo, kHttpIncomplete,
     false,
     {"已中止，下次运行时继续", "Stopped; continues on the next run"}},
};

// For a value outside the enum, which no code makes.
inline constexpr FetchErrorRow kUnknownFetchError = {
    FetchError::kNone, "unknown", FetchPhase::kNone, FetchRetry::kNo, kHttpIncomplete, false,
    {"下载失败", "Download failed"}};
// clang-format on

constexpr bool FetchErrorTableComplete() {
  // The enumerators take default values from 0, so kCancelled, the fiftieth, has value 49 and the
  // array needs 49 + 1 = 50 rows; any other count fails here.
  if (std::size(kFetchErrors) != static_cast<std::size_t>(kLastFetchError) + 1) return false;
  // The size check alone misses two swapped rows, which keep the count at 50; this loop catches
  // them because, say, the row at index 5 would then carry an enumerator whose value is 6.
  for (std::size_t i = 0; i < std::size(kFetchErrors); ++i) {
    if (static_cast<std::size_t>(kFetchErrors[i].error) != i) return false;
  }
  // Reached only when the count is right and every row sits at its own enumerator's index.
  return true;
}
// Evaluated at compile time, so an enumerator added without a row in the same position, or a row
// moved, stops the build with this message instead of giving another error's facts at run time.
static_assert(FetchErrorTableComplete(), "one row per FetchError, in the enum's order");

// Returns a reference into constexpr static storage, so the row stays valid for the whole program
// and a caller may keep it.
constexpr const FetchErrorRow& FetchErrorInfo(FetchError error) {
  // A scoped enum converts to size_t explicitly; a value made from a negative int wraps to a very
  // large index and so also falls through to the unknown row.
  const auto i = static_cast<std::size_t>(error);
  // The bounds check keeps a value outside the enum from reading past the array; such a value gets
  // the unknown row, whose error field is kNone but whose step code and texts report a failed
  // download.
  return i < std::size(kFetchErrors) ? kFetchErrors[i] : kUnknownFetchError;
}

}  // namespace bf
