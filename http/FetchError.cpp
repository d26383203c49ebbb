#include "http/FetchError.h"

namespace bf {

const char* FetchErrorName(FetchError error) {
  switch (error) {
    case FetchError::kNone:
      return "none";
    case FetchError::kCancelled:
      return "cancelled";
    case FetchError::kBadUrl:
      return "bad URL";
    case FetchError::kBadHeaderValue:
      return "bad header value";
    case FetchError::kAllNamesTaken:
      return "all names taken";
    case FetchError::kSocketFailed:
      return "socket failed";
    case FetchError::kBindFailed:
      return "bind failed";
    case FetchError::kNameNotFound:
      return "name not found";
    case FetchError::kConnectRefused:
      return "connection refused";
    case FetchError::kConnectTimedOut:
      return "connect timed out";
    case FetchError::kConnectFailed:
      return "connect failed";
    case FetchError::kCertificate:
      return "certificate not trusted";
    case FetchError::kTlsFailed:
      return "TLS handshake failed";
    case FetchError::kTooManyRedirects:
      return "too many redirects";
    case FetchError::kBadRedirect:
      return "bad redirect";
    case FetchError::kNotAnImage:
      return "not an image";
    case FetchError::kSendFailed:
      return "send failed";
    case FetchError::kNoResponse:
      return "no response";
    case FetchError::kResponseTimedOut:
      return "response timed out";
    case FetchError::kBadResponse:
      return "bad response";
    case FetchError::kHttpVersion:
      return "not HTTP/1.1";
    case FetchError::kHttpStatus:
      return "HTTP status";
    case FetchError::kRangeNotSatisfiable:
      return "range not satisfiable";
    case FetchError::kRangeMismatch:
      return "range mismatch";
    case FetchError::kTooLarge:
      return "too large";
    case FetchError::kBodyTimedOut:
      return "body timed out";
    case FetchError::kConnectionLost:
      return "connection lost";
    case FetchError::kBodyCutShort:
      return "body cut short";
    case FetchError::kBodyTooLong:
      return "body too long";
    case FetchError::kBodyTooLarge:
      return "body too large";
    case FetchError::kFileOpenFailed:
      return "file open failed";
    case FetchError::kWriteFailed:
      return "write failed";
    case FetchError::kRenameFailed:
      return "rename failed";
    case FetchError::kPartialLocked:
      return "partial file locked";
    case FetchError::kSymlinkFolder:
      return "folder is a symbolic link";
    case FetchError::kFileTooLarge:
      return "file too large";
    case FetchError::kTooSlow:
      return "too slow";
    case FetchError::kUndecodable:
      return "cannot decode";
    case FetchError::kDiskFull:
      return "disk full";
    case FetchError::kHostNotAnswering:
      return "host not answering";
    case FetchError::kCannotWrite:
      return "cannot write";
    case FetchError::kNameTooLong:
      return "name too long";
    case FetchError::kHostSilent:
      return "host silent";
  }
  return "unknown";
}

}  // namespace bf
