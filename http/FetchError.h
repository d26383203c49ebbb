#pragma once
// One error type for fetching a file, carried from the socket to the report. Each error's
// name, phase, retry rule, single-download step code and people's text stand in one table
// (http/FetchErrorTable.h).

namespace bf {

// Grouped by the phase of a fetch that finds them; nothing depends on their numbers.
enum class FetchError {
  kNone,
  // Connecting.
  kBadUrl,            // the URL names no host that can be connected to
  kSocketFailed,      // no socket could be made
  kOutOfDescriptors,  // no socket could be made: the process has as many files open as allowed
  kBindFailed,
  kNameNotFound,
  kConnectRefused,
  kConnectTimedOut,
  kConnectFailed,     // any other cause
  kHostNotAnswering,  // given up: connects to the host failed too many times in a row this run
  // The secure handshake.
  kCertificate,  // the server's certificate cannot be trusted for this host
  kTlsFailed,    // the secure handshake failed for any other reason
  // The request.
  kBadHeaderValue,  // a cookie or header value would start a line of its own
  kSendFailed,
  // The response header.
  kNoResponse,        // the peer closed or reset before a whole response header came
  kStreamRefused,     // the server would not take the request (refused, left unprocessed)
  kStreamReset,       // the server reset the request's stream before its end
  kResponseTimedOut,  // no response header within the wait
  kHostSilent,        // given up: the host took connections and then said nothing, too often
  kHostAskedToWait,   // given up: the host asked for a pause (Retry-After) longer than a run waits
  kBadResponse,       // a header or framing that cannot be trusted
  kHttpVersion,       // a response that is not HTTP/1.1
  kHttpStatus,        // a status that is not a success; the result carries it
  kRangeNotSatisfiable,  // 416 that does not say the partial file is whole
  kRangeMismatch,        // a part that does not start where the partial file ends
  kTooLarge,             // an announced size of 2 GiB or more
  kTooManyRedirects,     // more redirects than a fetch follows, a loop among them
  kBadRedirect,          // a redirect without a usable web address
  // The body.
  kBodyTimedOut,     // the body stopped for longer than the wait
  kConnectionLost,   // the connection broke during the body
  kBodyCutShort,     // the peer closed before the announced end
  kBodyTooLong,      // more bytes than announced, or broken chunk framing
  kBodyTooLarge,     // the body passed 2 GiB
  kFileTooLarge,     // larger than the file size limit; the partial file is removed
  kTooSlow,          // less than the low-speed limit moved; the partial file stays
  kUndecodable,      // a content coding that cannot be (or was not) decoded
  kNotAnImage,       // a page image whose first bytes are no image's
  kWebPageNotImage,  // a page image that is a web page (an error or login page sent as 200)
  // The local file.
  kAllNamesTaken,         // automatic renaming found no free name
  kNameTooLong,           // the file system refuses a name this long
  kCannotWrite,           // the book folder cannot be written
  kSymlinkFolder,         // a folder on the way is a symbolic link; nothing is written through it
  kPartialLocked,         // another download holds the partial file
  kFileOpenFailed,        // the partial file cannot be opened
  kFileOutOfDescriptors,  // the same, because the process has as many files open as allowed
  kWriteFailed,
  kRenameFailed,  // the complete partial file could not take its name
  kDiskFull,      // the disk is full; the partial file keeps what was written
  kOutOfMemory,   // memory ran out on the way; a partial file stays for the next run
  // The caller.
  kCancelled,  // stopped on request; a partial file stays for the next run
};

// The last enumerator: the error table holds one row for each error up to it.
inline constexpr FetchError kLastFetchError = FetchError::kCancelled;

// A short English name for logs and test messages.
const char* FetchErrorName(FetchError error);

}  // namespace bf
