#include "http/HttpTransfer.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "http/AppendFile.h"
#include "http/HttpDownload.h"
#include "http/HttpRequest.h"
#include "http/HttpResponseParser.h"
#include "http/TargetName.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kDefaultFlushThreshold = 10240;
constexpr int kMaxRenameTries = 100;

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool Exists(const Text& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The size of a regular file, -1 for anything else.
std::int64_t RegularFileSize(const Text& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return -1;
  const std::uintmax_t size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

// Removes the partial file, and nothing that is not a plain file.
void RemovePartial(const Text& path) {
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(path, ec))) fs::remove(path, ec);
}

// Gives the partial file the target's name; an existing target is replaced in one step.
bool Promote(const Text& partialPath, const Text& target) {
  std::error_code ec;
  fs::rename(partialPath, target, ec);
  return !ec;
}

// Closes the connection however the call ends, so no descriptor outlives it.
class ConnectionCloser {
 public:
  explicit ConnectionCloser(HttpConnection& connection) : m_connection(connection) {}
  ~ConnectionCloser() { m_connection.Close(); }
  ConnectionCloser(const ConnectionCloser&) = delete;
  ConnectionCloser& operator=(const ConnectionCloser&) = delete;

 private:
  HttpConnection& m_connection;
};

// One call: the state the steps share.
class Transfer {
 public:
  Transfer(HttpConnection& connection, int waitSeconds, const Text& url, const Text& localPath,
           std::int32_t& totalSize, std::int32_t& receivedSize, bool autoRename,
           std::int32_t flushThreshold, bool headerOnly, const Text& cookie, Bytes& body)
      : m_connection(connection),
        m_waitSeconds(waitSeconds),
        m_url(url),
        m_localPath(localPath),
        m_totalSize(totalSize),
        m_receivedSize(receivedSize),
        m_autoRename(autoRename),
        m_flushThreshold(flushThreshold == 0 ? kDefaultFlushThreshold : flushThreshold),
        m_headerOnly(headerOnly),
        m_cookie(cookie),
        m_body(body),
        m_fileMode(!localPath.empty()) {}

  int Run();

 private:
  enum class BodyEnd { kLength, kChunked, kClose };

  bool ChooseTarget();
  int ReceiveHeader(std::size_t& headerEnd);
  int HandleUnsatisfiable(const ResponseHead& head);
  int ReceiveBody(std::span<const std::uint8_t> firstBytes);
  // Takes one piece of the body as it came off the wire; false ends the call with 5.
  bool TakePiece(std::span<const std::uint8_t> piece, bool first);
  bool Store(std::span<const std::uint8_t> bytes, bool first);
  bool Flush();
  int FinishFile(bool complete);
  int Fail();

  HttpConnection& m_connection;
  const int m_waitSeconds;
  const Text& m_url;
  const Text& m_localPath;
  std::int32_t& m_totalSize;
  std::int32_t& m_receivedSize;
  const bool m_autoRename;
  const std::int32_t m_flushThreshold;
  const bool m_headerOnly;
  const Text& m_cookie;
  Bytes& m_body;
  const bool m_fileMode;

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
  ChunkedDecoder m_chunks;
  std::vector<std::span<const std::uint8_t>> m_spans;
  Bytes m_flushBuffer;
  bf::AppendFile m_file;
  bool m_writeFailed = false;
};

int Transfer::Run() {
  const std::optional<UrlParts> url = AnalyseUrl(m_url);
  // A URL without a usable host cannot be connected to; no socket call is made for it.
  if (!url) return kHttpConnectFailed;
  // A cookie that would start a header line of its own is refused before anything is sent.
  if (!CookieFitsOneLine(m_cookie)) return kHttpSendFailed;

  ConnectionCloser closer(m_connection);
  if (const int opened = m_connection.Open(url->hostName, url->port); opened != 0) return opened;

  if (m_fileMode) {
    // Every name taken: nothing is replaced, nothing sent.
    if (!ChooseTarget()) return kHttpIncomplete;
    m_partialPath = m_target + ".tmp";
    m_partialSize = RegularFileSize(m_partialPath);
    m_resume = m_partialSize >= 0;
    if (!m_resume) m_partialSize = 0;
  }
  const Text request =
      m_resume ? ResumeRequest(*url, m_partialSize, m_cookie) : FreshRequest(*url, m_cookie);
  if (!m_connection.Send(TextToBytes(request))) return kHttpSendFailed;

  std::size_t headerEnd = 0;
  if (const int rc = ReceiveHeader(headerEnd); rc != kHttpOk) return rc;
  ResponseHead head;
  if (!ParseResponseHead(AsText(std::span(m_head).first(headerEnd)), head)) {
    return kHttpBadResponse;
  }
  const bool http11 = head.status.major == 1 && head.status.minor == 1;
  if (http11 && head.status.code == 416) return HandleUnsatisfiable(head);
  if (!http11 || head.status.code < 200 || head.status.code > 209) return kHttpBadResponse;

  if (head.status.code == 206) {
    // A part is only usable when it says where it starts, and it starts where we stand.
    if (!head.hasRange || head.range.unsatisfied) return kHttpBadResponse;
    if (head.range.first != m_partialSize) {
      if (m_resume && !m_headerOnly) RemovePartial(m_partialPath);
      return kHttpIncomplete;
    }
    // A part that stops before the file's known end would be taken for the rest of it.
    if (head.range.complete >= 0 && head.range.last + 1 != head.range.complete) {
      return kHttpBadResponse;
    }
    m_partBytes = head.range.last - head.range.first + 1;
    if (head.hasLength && m_partBytes != head.length) return kHttpBadResponse;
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
    return kHttpBadResponse;
  }
  m_bodyEnd = head.chunked     ? BodyEnd::kChunked
              : head.hasLength ? BodyEnd::kLength
                               : BodyEnd::kClose;
  m_length = head.length;
  // An unknown total stays -1 until the body has ended.
  m_totalSize = m_bodyEnd == BodyEnd::kLength ? static_cast<std::int32_t>(m_offset + m_length) : -1;
  if (m_headerOnly) return kHttpOk;

  if (m_fileMode) {
    if (!m_file.Open(m_partialPath)) return kHttpIncomplete;
    // A whole file sent to a range request starts the partial file over.
    if (m_offset == 0 && m_resume && !m_file.Empty()) return Fail();
  }
  return ReceiveBody(std::span(m_head).subspan(headerEnd));
}

bool Transfer::ChooseTarget() {
  m_target = m_localPath;
  if (!m_autoRename || !Exists(m_target)) return true;
  for (int i = 1; i <= kMaxRenameTries; ++i) {
    const Text candidate = NumberedName(m_localPath, i);
    if (!Exists(candidate)) {
      m_target = candidate;
      return true;
    }
  }
  return false;
}

int Transfer::ReceiveHeader(std::size_t& headerEnd) {
  m_head.reserve(8192);
  for (;;) {
    if (m_connection.Receive(m_piece, m_waitSeconds) != ReceiveOutcome::kData) {
      return kHttpBadResponse;
    }
    const std::size_t before = m_head.size();
    m_head.insert(m_head.end(), m_piece.begin(), m_piece.end());
    headerEnd = FindHeaderEnd(AsText(m_head), before < 3 ? 0 : before - 3);
    if (headerEnd != std::string_view::npos) {
      return headerEnd <= kMaxHeaderBytes ? kHttpOk : kHttpBadResponse;
    }
    if (m_head.size() > kMaxHeaderBytes) return kHttpBadResponse;
  }
}

int Transfer::HandleUnsatisfiable(const ResponseHead& head) {
  if (!m_resume) return kHttpBadResponse;
  // "Nothing past your N bytes": the partial file already is the whole file.
  if (head.hasRange && head.range.unsatisfied && head.range.complete == m_partialSize &&
      m_partialSize <= kMaxBodyBytes) {
    m_totalSize = static_cast<std::int32_t>(m_partialSize);
    if (m_headerOnly) return kHttpOk;
    m_receivedSize = static_cast<std::int32_t>(m_partialSize);
    return Promote(m_partialPath, m_target) ? kHttpOk : kHttpIncomplete;
  }
  if (!m_headerOnly) RemovePartial(m_partialPath);
  return kHttpBadResponse;
}

int Transfer::ReceiveBody(std::span<const std::uint8_t> firstBytes) {
  if (!m_fileMode) m_body.clear();
  m_flushBuffer.reserve(static_cast<std::size_t>(std::clamp(m_flushThreshold, 1, 1 << 20)) + 8192);
  if (!TakePiece(firstBytes, true)) return Fail();
  while (!m_complete) {
    const ReceiveOutcome outcome = m_connection.Receive(m_piece, m_waitSeconds);
    if (outcome == ReceiveOutcome::kData) {
      if (!TakePiece(m_piece, false)) return Fail();
      continue;
    }
    // Only a body that runs to the close may end with it; a reset or silence never ends one.
    if (outcome == ReceiveOutcome::kClosed && m_bodyEnd == BodyEnd::kClose) m_complete = true;
    break;
  }
  if (!Flush()) return Fail();
  // Chunked framing may end before the part its range announced.
  if (m_partBytes >= 0 && m_bodyBytes != m_partBytes) m_complete = false;
  if (m_complete && m_bodyEnd != BodyEnd::kLength) {
    m_totalSize = static_cast<std::int32_t>(m_offset + m_bodyBytes);
  }
  // Memory mode reports a cut-short body through the two sizes, as it always has.
  if (!m_fileMode) return kHttpOk;
  return FinishFile(m_complete);
}

bool Transfer::TakePiece(std::span<const std::uint8_t> piece, bool first) {
  bool stored = true;
  switch (m_bodyEnd) {
    case BodyEnd::kLength:
      // More than announced: the peer is wrong about its own file, stop at once.
      if (static_cast<std::int64_t>(piece.size()) > m_length - m_bodyBytes) return false;
      stored = Store(piece, first);
      m_complete = m_bodyBytes == m_length;
      break;
    case BodyEnd::kChunked: {
      m_spans.clear();
      std::size_t consumed = 0;
      const ChunkedDecoder::Status status = m_chunks.Feed(piece, m_spans, consumed);
      if (status == ChunkedDecoder::Status::kError) return false;
      if (status == ChunkedDecoder::Status::kDone && consumed != piece.size()) return false;
      for (const auto& span : m_spans) stored = Store(span, first) && stored;
      m_complete = status == ChunkedDecoder::Status::kDone;
      break;
    }
    case BodyEnd::kClose:
      stored = Store(piece, first);
      break;
  }
  if (!stored || m_offset + m_bodyBytes > kMaxBodyBytes) return false;
  m_receivedSize = static_cast<std::int32_t>(m_offset + m_bodyBytes);
  // Later pieces are gathered and written once the buffer holds enough.
  if (!first && static_cast<std::int64_t>(m_flushBuffer.size()) >= m_flushThreshold) return Flush();
  return true;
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

int Transfer::FinishFile(bool complete) {
  const std::int64_t size = m_file.Size();
  m_file.Close();
  // The file must hold exactly what was announced (or what came), nothing more or less.
  if (!complete || size != m_offset + m_bodyBytes) {
    RemovePartial(m_partialPath);
    return kHttpIncomplete;
  }
  // A partial file that cannot take its name stays for the next call, which finds it whole.
  return Promote(m_partialPath, m_target) ? kHttpOk : kHttpIncomplete;
}

int Transfer::Fail() {
  if (m_fileMode) {
    m_file.Close();
    RemovePartial(m_partialPath);
  }
  return kHttpIncomplete;
}

}  // namespace

int RunHttpDownload(HttpConnection& connection, int receiveWaitSeconds, const Text& url,
                    const Text& localPath, std::int32_t& totalSize, std::int32_t& receivedSize,
                    bool autoRename, std::int32_t flushThreshold, bool headerOnly,
                    const Text& cookie, Bytes& body) {
  Transfer transfer(connection, receiveWaitSeconds, url, localPath, totalSize, receivedSize,
                    autoRename, flushThreshold, headerOnly, cookie, body);
  return transfer.Run();
}
