#include "http/HttpTransfer.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/Path.h"
#include "http/AppendFile.h"
#include "http/HttpRequest.h"
#include "http/HttpResponseParser.h"
#include "http/TargetName.h"

namespace bf {

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kDefaultFlushThreshold = 10240;
constexpr int kMaxRenameTries = 100;

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool Exists(const Text& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(PathFromText(path), ec));
}

// The size of a regular file, -1 for anything else.
std::int64_t RegularFileSize(const Text& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(PathFromText(path), ec))) return -1;
  const std::uintmax_t size = fs::file_size(PathFromText(path), ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

// Removes the partial file, and nothing that is not a plain file.
void RemovePartial(const Text& path) {
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(PathFromText(path), ec)))
    fs::remove(PathFromText(path), ec);
}

// Gives the partial file the target's name; an existing target is replaced in one step.
bool Promote(const Text& partialPath, const Text& target) {
  std::error_code ec;
  fs::rename(PathFromText(partialPath), PathFromText(target), ec);
  return !ec;
}

// Closes the connection when the exchange ends, unless it may carry the next request.
class ConnectionKeeper {
 public:
  explicit ConnectionKeeper(HttpConnection& connection) : m_connection(connection) {}
  ~ConnectionKeeper() {
    if (!m_keep) m_connection.Close();
  }
  ConnectionKeeper(const ConnectionKeeper&) = delete;
  ConnectionKeeper& operator=(const ConnectionKeeper&) = delete;
  void Keep() { m_keep = true; }

 private:
  HttpConnection& m_connection;
  bool m_keep = false;
};

// One exchange: the state the steps share.
class Transfer {
 public:
  Transfer(HttpConnection& connection, const Url& url, const TransferOptions& options)
      : m_connection(connection),
        m_url(url),
        m_options(options),
        m_flushThreshold(options.flushThreshold == 0 ? kDefaultFlushThreshold
                                                     : options.flushThreshold),
        m_body(options.body != nullptr ? *options.body : m_scratchBody),
        m_fileMode(!options.localPath.empty()) {}

  TransferResult Run();

 private:
  enum class BodyEnd { kLength, kChunked, kClose };

  FetchError Exchange();
  bool ChooseTarget();
  FetchError ReceiveHeader(std::size_t& headerEnd);
  FetchError HandleUnsatisfiable(const ResponseHead& head);
  FetchError ReceiveBody(std::span<const std::uint8_t> firstBytes);
  // Takes one piece of the body as it came off the wire; an error ends the exchange.
  FetchError TakePiece(std::span<const std::uint8_t> piece, bool first);
  bool Store(std::span<const std::uint8_t> bytes, bool first);
  bool Flush();
  FetchError FinishFile(FetchError ended);
  FetchError Fail(FetchError error);
  bool Cancelled() const { return m_options.cancel != nullptr && m_options.cancel->Cancelled(); }
  void ReportTotal(std::int64_t total) {
    if (m_options.onTotalSize) m_options.onTotalSize(total);
  }
  void ReportReceived(std::int64_t received) {
    if (m_options.onReceivedSize) m_options.onReceivedSize(received);
  }

  HttpConnection& m_connection;
  const Url& m_url;
  const TransferOptions& m_options;
  const std::int32_t m_flushThreshold;
  Bytes m_scratchBody;
  Bytes& m_body;
  const bool m_fileMode;
  TransferResult m_result;

  Text m_target;
  Text m_partialPath;
  bool m_resume = false;
  std::int64_t m_partialSize = 0;

  Bytes m_piece;
  Bytes m_head;
  BodyEnd m_bodyEnd = BodyEnd::kClose;
  std::int64_t m_length = 0;      // announced body length (kLength)
  std::int64_t m_offset = 0;      // where the body starts in the file
  std::int64_t m_bodyBytes = 0;   // body bytes taken so far
  std::int64_t m_partBytes = -1;  // what a 206 range announces, -1 for a whole file
  bool m_complete = false;
  bool m_reusable = false;      // the response leaves the connection fit for another request
  std::size_t m_headExtra = 0;  // bytes that came after the header in its last piece
  ChunkedDecoder m_chunks;
  std::vector<std::span<const std::uint8_t>> m_spans;
  Bytes m_flushBuffer;
  AppendFile m_file;
};

TransferResult Transfer::Run() {
  // A URL without a usable host never gets here; a value that would start a header line
  // of its own is refused before anything is sent.
  if (!FitsOneHeaderLine(m_options.cookie) || !FitsOneHeaderLine(m_options.extras.userAgent) ||
      !FitsOneHeaderLine(m_options.extras.referer) ||
      !FitsOneHeaderLine(m_options.ifModifiedSince) || !FitsOneHeaderLine(m_options.ifNoneMatch)) {
    m_result.error = FetchError::kBadHeaderValue;
    return m_result;
  }
  ConnectionKeeper keeper(m_connection);
  m_result.error = Exchange();
  if (m_result.Ok() && m_options.keepConnection && m_reusable) {
    keeper.Keep();
    m_result.connectionKept = true;
  }
  return m_result;
}

FetchError Transfer::Exchange() {
  if (!m_connection.IsOpen()) {
    if (const FetchError opened = m_connection.Open(m_url); opened != FetchError::kNone) {
      m_result.detail = m_connection.FailureDetail();
      return opened;
    }
  }
  if (m_fileMode) {
    // Every name taken: nothing is replaced, nothing sent.
    if (!ChooseTarget()) return FetchError::kAllNamesTaken;
    m_partialPath = m_target + ".tmp";
    m_partialSize = RegularFileSize(m_partialPath);
    m_resume = m_partialSize >= 0;
    if (!m_resume) m_partialSize = 0;
  }
  const bool conditional =
      !m_resume && (!m_options.ifModifiedSince.empty() || !m_options.ifNoneMatch.empty());
  const Text request =
      m_resume      ? ResumeRequest(m_url, m_partialSize, m_options.cookie, m_options.extras)
      : conditional ? ConditionalRequest(m_url, m_options.cookie, m_options.ifModifiedSince,
                                         m_options.ifNoneMatch, m_options.extras)
                    : FreshRequest(m_url, m_options.cookie, m_options.extras);
  if (!m_connection.Send(TextToBytes(request))) return FetchError::kSendFailed;

  std::size_t headerEnd = 0;
  if (const FetchError error = ReceiveHeader(headerEnd); error != FetchError::kNone) return error;
  ResponseHead head;
  if (!ParseResponseHead(AsText(std::span(m_head).first(headerEnd)), head)) {
    return FetchError::kBadResponse;
  }
  m_result.status = head.status.code;
  m_result.location = head.location;
  m_result.retryAfter = head.retryAfter;
  m_result.lastModified = head.lastModified;
  m_result.etag = head.etag;
  const bool http11 = head.status.major == 1 && head.status.minor == 1;
  if (!http11) return FetchError::kHttpVersion;
  // A 304 carries no body whatever its header says; the copy held stays as it is.
  if (head.status.code == 304 && conditional) {
    m_result.notModified = true;
    m_reusable = !head.connectionClose && m_headExtra == 0;
    return FetchError::kNone;
  }
  if (head.status.code == 416) return HandleUnsatisfiable(head);
  if (head.status.code < 200 || head.status.code > 209) return FetchError::kHttpStatus;

  if (head.status.code == 206) {
    // A part is only usable when it says where it starts, and it starts where we stand.
    if (!head.hasRange || head.range.unsatisfied) return FetchError::kBadResponse;
    if (head.range.first != m_partialSize) {
      if (m_resume && !m_options.headerOnly) RemovePartial(m_partialPath);
      return FetchError::kRangeMismatch;
    }
    // A part that stops before the file's known end would be taken for the rest of it.
    if (head.range.complete >= 0 && head.range.last + 1 != head.range.complete) {
      return FetchError::kBadResponse;
    }
    m_partBytes = head.range.last - head.range.first + 1;
    if (head.hasLength && m_partBytes != head.length) return FetchError::kBadResponse;
    // Without framing of its own the part's range is its length, so a close cannot cut it.
    if (!head.hasLength && !head.chunked) {
      head.hasLength = true;
      head.length = m_partBytes;
    }
    m_offset = head.range.first;
  } else {
    // Any other success is the whole file, even to a range request.
    m_offset = 0;
  }
  // A 204 ends at its header; reading on would wait for a body that never comes.
  if (head.status.code == 204) {
    head.chunked = false;
    head.hasLength = true;
    head.length = 0;
  }
  if (m_offset > kMaxBodyBytes || (head.hasLength && m_offset + head.length > kMaxBodyBytes)) {
    return FetchError::kTooLarge;
  }
  m_bodyEnd = head.chunked     ? BodyEnd::kChunked
              : head.hasLength ? BodyEnd::kLength
                               : BodyEnd::kClose;
  m_reusable = m_bodyEnd != BodyEnd::kClose && !head.connectionClose;
  m_length = head.length;
  // An unknown total stays -1 until the body has ended.
  ReportTotal(m_bodyEnd == BodyEnd::kLength ? m_offset + m_length : -1);
  if (m_options.headerOnly) {
    m_reusable = false;
    return FetchError::kNone;
  }

  if (m_fileMode) {
    if (!m_file.Open(m_partialPath)) return FetchError::kFileOpenFailed;
    // A whole file sent to a range request starts the partial file over.
    if (m_offset == 0 && m_resume && !m_file.Empty()) return Fail(FetchError::kWriteFailed);
  }
  return ReceiveBody(std::span(m_head).subspan(headerEnd));
}

bool Transfer::ChooseTarget() {
  m_target = m_options.localPath;
  if (!m_options.autoRename || !Exists(m_target)) return true;
  for (int i = 1; i <= kMaxRenameTries; ++i) {
    const Text candidate = NumberedName(m_options.localPath, i);
    if (!Exists(candidate)) {
      m_target = candidate;
      return true;
    }
  }
  return false;
}

FetchError Transfer::ReceiveHeader(std::size_t& headerEnd) {
  m_head.reserve(8192);
  for (;;) {
    switch (m_connection.Receive(m_piece, m_options.waitSeconds)) {
      case ReceiveOutcome::kData:
        m_result.answered = true;
        break;
      case ReceiveOutcome::kSilent:
        return FetchError::kResponseTimedOut;
      case ReceiveOutcome::kClosed:
      case ReceiveOutcome::kFailed:
        return FetchError::kNoResponse;
    }
    const std::size_t before = m_head.size();
    m_head.insert(m_head.end(), m_piece.begin(), m_piece.end());
    headerEnd = FindHeaderEnd(AsText(m_head), before < 3 ? 0 : before - 3);
    if (headerEnd != std::string_view::npos) {
      m_headExtra = m_head.size() - headerEnd;
      return headerEnd <= kMaxHeaderBytes ? FetchError::kNone : FetchError::kBadResponse;
    }
    if (m_head.size() > kMaxHeaderBytes) return FetchError::kBadResponse;
  }
}

FetchError Transfer::HandleUnsatisfiable(const ResponseHead& head) {
  if (!m_resume) return FetchError::kHttpStatus;
  // "Nothing past your N bytes": the partial file already is the whole file.
  if (head.hasRange && head.range.unsatisfied && head.range.complete == m_partialSize &&
      m_partialSize <= kMaxBodyBytes) {
    ReportTotal(m_partialSize);
    if (m_options.headerOnly) return FetchError::kNone;
    ReportReceived(m_partialSize);
    return Promote(m_partialPath, m_target) ? FetchError::kNone : FetchError::kRenameFailed;
  }
  if (!m_options.headerOnly) RemovePartial(m_partialPath);
  return FetchError::kRangeNotSatisfiable;
}

FetchError Transfer::ReceiveBody(std::span<const std::uint8_t> firstBytes) {
  if (!m_fileMode) m_body.clear();
  m_flushBuffer.reserve(static_cast<std::size_t>(std::clamp(m_flushThreshold, 1, 1 << 20)) + 8192);
  if (const FetchError error = TakePiece(firstBytes, true); error != FetchError::kNone) {
    return Fail(error);
  }
  FetchError ended = FetchError::kNone;
  while (!m_complete) {
    if (Cancelled()) {
      ended = FetchError::kCancelled;
      break;
    }
    const ReceiveOutcome outcome = m_connection.Receive(m_piece, m_options.waitSeconds);
    if (outcome == ReceiveOutcome::kData) {
      if (const FetchError error = TakePiece(m_piece, false); error != FetchError::kNone) {
        return Fail(error);
      }
      continue;
    }
    // Woken by a cancel: what came stays in the partial file.
    if (Cancelled()) {
      ended = FetchError::kCancelled;
      // Only a body that runs to the close may end with it; a reset or silence never ends one.
    } else if (outcome == ReceiveOutcome::kClosed && m_bodyEnd == BodyEnd::kClose) {
      m_complete = true;
    } else {
      ended = outcome == ReceiveOutcome::kSilent   ? FetchError::kBodyTimedOut
              : outcome == ReceiveOutcome::kFailed ? FetchError::kConnectionLost
                                                   : FetchError::kBodyCutShort;
    }
    break;
  }
  if (!Flush()) return Fail(FetchError::kWriteFailed);
  // Chunked framing may end before the part its range announced.
  if (m_partBytes >= 0 && m_bodyBytes != m_partBytes && m_complete) {
    m_complete = false;
    ended = FetchError::kBodyCutShort;
  }
  if (m_complete && m_bodyEnd != BodyEnd::kLength) ReportTotal(m_offset + m_bodyBytes);
  if (!m_complete) m_reusable = false;
  // Memory mode keeps what came; the sizes tell a cut-short body.
  if (!m_fileMode) return ended;
  return FinishFile(ended);
}

FetchError Transfer::TakePiece(std::span<const std::uint8_t> piece, bool first) {
  bool stored = true;
  switch (m_bodyEnd) {
    case BodyEnd::kLength:
      // More than announced: the peer is wrong about its own file, stop at once.
      if (static_cast<std::int64_t>(piece.size()) > m_length - m_bodyBytes) {
        return FetchError::kBodyTooLong;
      }
      stored = Store(piece, first);
      m_complete = m_bodyBytes == m_length;
      break;
    case BodyEnd::kChunked: {
      m_spans.clear();
      std::size_t consumed = 0;
      const ChunkedDecoder::Status status = m_chunks.Feed(piece, m_spans, consumed);
      if (status == ChunkedDecoder::Status::kError) return FetchError::kBodyTooLong;
      if (status == ChunkedDecoder::Status::kDone && consumed != piece.size()) {
        return FetchError::kBodyTooLong;
      }
      for (const auto& span : m_spans) stored = Store(span, first) && stored;
      m_complete = status == ChunkedDecoder::Status::kDone;
      break;
    }
    case BodyEnd::kClose:
      stored = Store(piece, first);
      break;
  }
  if (m_offset + m_bodyBytes > kMaxBodyBytes) return FetchError::kBodyTooLarge;
  if (!stored) return FetchError::kWriteFailed;
  ReportReceived(m_offset + m_bodyBytes);
  // Later pieces are gathered and written once the buffer holds enough.
  if (!first && static_cast<std::int64_t>(m_flushBuffer.size()) >= m_flushThreshold) {
    return Flush() ? FetchError::kNone : FetchError::kWriteFailed;
  }
  return FetchError::kNone;
}

bool Transfer::Store(std::span<const std::uint8_t> bytes, bool first) {
  m_bodyBytes += static_cast<std::int64_t>(bytes.size());
  if (m_offset + m_bodyBytes > kMaxBodyBytes) return false;
  if (!first) {
    m_flushBuffer.insert(m_flushBuffer.end(), bytes.begin(), bytes.end());
    return true;
  }
  if (!m_fileMode) {
    m_body.insert(m_body.end(), bytes.begin(), bytes.end());
    return true;
  }
  return m_file.Write(bytes.data(), bytes.size());
}

bool Transfer::Flush() {
  if (m_flushBuffer.empty()) return true;
  bool ok = true;
  if (m_fileMode) {
    ok = m_file.Write(m_flushBuffer.data(), m_flushBuffer.size());
  } else {
    m_body.insert(m_body.end(), m_flushBuffer.begin(), m_flushBuffer.end());
  }
  m_flushBuffer.clear();
  return ok;
}

FetchError Transfer::FinishFile(FetchError ended) {
  const std::int64_t size = m_file.Size();
  m_file.Close();
  // A cancelled body is a clean prefix of the file: the next run resumes it.
  if (ended == FetchError::kCancelled) return ended;
  // The file must hold exactly what was announced (or what came), nothing more or less.
  if (ended != FetchError::kNone || size != m_offset + m_bodyBytes) {
    // What came is a true start of the file: a retry may continue it.
    if (ended != FetchError::kNone && m_options.keepCutPartial && size == m_offset + m_bodyBytes) {
      return ended;
    }
    RemovePartial(m_partialPath);
    return ended != FetchError::kNone ? ended : FetchError::kWriteFailed;
  }
  // A partial file that cannot take its name stays for the next call, which finds it whole.
  return Promote(m_partialPath, m_target) ? FetchError::kNone : FetchError::kRenameFailed;
}

FetchError Transfer::Fail(FetchError error) {
  if (m_fileMode) {
    m_file.Close();
    RemovePartial(m_partialPath);
  }
  return error;
}

}  // namespace

TransferResult RunTransfer(HttpConnection& connection, const Url& url,
                           const TransferOptions& options) {
  Transfer transfer(connection, url, options);
  return transfer.Run();
}

}  // namespace bf
