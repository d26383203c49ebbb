#include "http/Exchange.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "http/BodyDecoder.h"
#include "http/BodySink.h"
#include "http/HttpRequest.h"
#include "http/HttpResponseParser.h"
#include "http/PartialFile.h"

namespace bf {

namespace {

constexpr std::int32_t kDefaultFlushThreshold = 10240;
constexpr std::size_t kDirectWriteBytes = 16 * 1024;

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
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

// One exchange: the state the steps share. Over HTTP/2 the body arrives on the session's
// reader thread (Take), so what the body's steps share is guarded by m_bodyMutex.
class ExchangeState : private BodyReceiver {
 public:
  ExchangeState(HttpConnection& connection, const Url& url, const RequestSettings& settings,
                const FileRequest& request, const ExchangeHop& hop, BodySink& sink)
      : m_connection(connection),
        m_url(url),
        m_settings(settings),
        m_request(request),
        m_hop(hop),
        m_sink(sink),
        m_extras{settings.userAgent, hop.referer, settings.withoutUserAgent},
        m_flushThreshold(request.flushThreshold == 0 ? kDefaultFlushThreshold
                                                     : request.flushThreshold),
        m_maxFileSize(request.maxFileSize > 0
                          ? std::min(request.maxFileSize, settings.limits.maxFileSize)
                          : settings.limits.maxFileSize),
        m_speed(settings.limits.lowSpeedBytes, settings.limits.lowSpeedTime) {}

  ExchangeResult Run();

 private:
  enum class BodyEnd { kLength, kChunked, kClose };

  FetchError SendAndReceive();
  // Reads up to the end of the final response head, passing over interim (1xx) ones.
  FetchError ReceiveHeader(std::size_t& headerEnd, ResponseHead& head);
  // The same over a connection that carries the request as a message of its own.
  FetchError ReceiveMessageHead(MessageExchange& messages, const Bytes& request,
                                ResponseHead& head);
  FetchError MessageFailed(MessageExchange& messages);
  // The host's turn, as late as can be, right before the request goes: the server sees the
  // requests as far apart as the turns are, whatever a connection took to open or a stream
  // waited for room. False: the request must not go.
  bool Turn() {
    if (!m_hop.awaitTurn) return true;
    const auto from = std::chrono::steady_clock::now();
    const bool go = m_hop.awaitTurn();
    m_result.turnWait += std::chrono::steady_clock::now() - from;
    return go;
  }
  FetchError HandleUnsatisfiable(const ResponseHead& head);
  FetchError ReceiveBody(std::span<const std::uint8_t> firstBytes);
  FetchError ReceiveMessageBody(MessageExchange& messages);
  // After the body's last byte, or what ended it.
  FetchError EndReceiving(FetchError ended);
  bool Take(std::span<const std::uint8_t> bytes) override;
  // Takes one piece of the body as it came off the wire; an error ends the exchange.
  FetchError TakePiece(std::span<const std::uint8_t> piece, bool first);
  bool Store(std::span<const std::uint8_t> bytes, bool first);
  bool Flush();
  FetchError EndBody(FetchError ended);
  FetchError Fail(FetchError error);
  // Ends an exchange that asked for more than the header: what is held goes.
  FetchError Drop(FetchError error) {
    return m_request.headerOnly ? error : m_sink.Abandon(error, BodySink::Leftover::kRemove);
  }
  std::int64_t HeldSize() const {
    const HeldPart* held = m_sink.Held();
    return held != nullptr ? held->size : 0;
  }
  // How long the next receive may wait: the silence still allowed, and never past the end of
  // the low-speed window, so that a stall is judged by the rule when its window ends.
  int NextWait() const;
  // Notes a piece's arrival; true once the low-speed rule is broken.
  bool Arrived(std::size_t bytes);
  bool SilentTooLong() const {
    return std::chrono::steady_clock::now() - m_lastArrival >=
           std::chrono::seconds(m_settings.receiveWaitSeconds);
  }
  bool Decoding() const { return m_decoder != nullptr; }
  bool Cancelled() const { return m_request.cancel != nullptr && m_request.cancel->Cancelled(); }
  void ReportTotal(std::int64_t total) {
    if (m_request.onTotalSize) m_request.onTotalSize(total);
  }
  void ReportReceived(std::int64_t received) {
    if (m_request.onReceivedSize) m_request.onReceivedSize(received);
  }

  HttpConnection& m_connection;
  MessageExchange* m_messages = nullptr;  // when the connection carries messages
  const Url& m_url;
  const RequestSettings& m_settings;
  const FileRequest& m_request;
  const ExchangeHop& m_hop;
  BodySink& m_sink;
  const RequestExtras m_extras;  // the User-Agent and Referer lines
  const std::int32_t m_flushThreshold;
  const std::int64_t m_maxFileSize;  // this file's limit: the run's, or less
  ExchangeResult m_result;

  Bytes m_piece;
  Bytes m_head;
  BodyEnd m_bodyEnd = BodyEnd::kClose;
  std::int64_t m_length = 0;       // announced body length (kLength)
  std::int64_t m_offset = 0;       // where the body starts in the file
  std::int64_t m_bodyBytes = 0;    // body bytes taken so far, as sent
  std::int64_t m_storedBytes = 0;  // bytes stored (decoded, when a coding was undone)
  std::int64_t m_partBytes = -1;   // what a 206 range announces, -1 for a whole file
  bool m_complete = false;
  bool m_reusable = false;      // the response leaves the connection fit for another request
  std::size_t m_headExtra = 0;  // bytes that came after the header in its last piece
  ChunkedDecoder m_chunks;
  std::unique_ptr<BodyDecoder> m_decoder;
  Bytes m_decoded;
  FetchError m_decodeError = FetchError::kNone;
  SpeedFloor m_speed;
  std::chrono::steady_clock::time_point m_lastArrival = std::chrono::steady_clock::now();
  std::vector<std::span<const std::uint8_t>> m_spans;
  Bytes m_flushBuffer;
  std::mutex m_bodyMutex;
  FetchError m_takeError = FetchError::kNone;  // why a piece could not be taken
};

ExchangeResult ExchangeState::Run() {
  // A URL without a usable host never gets here; a value that would start a header line
  // of its own is refused before anything is sent.
  if (!FitsOneHeaderLine(m_hop.cookie) || !FitsOneHeaderLine(m_extras.userAgent) ||
      !FitsOneHeaderLine(m_extras.referer) || !FitsOneHeaderLine(m_request.ifModifiedSince) ||
      !FitsOneHeaderLine(m_request.ifNoneMatch)) {
    m_result.error = FetchError::kBadHeaderValue;
    return m_result;
  }
  ConnectionKeeper keeper(m_connection);
  // A kept connection the server closed while it stood idle fails before any answer: the
  // request never reached it.
  const bool reused = m_connection.IsOpen();
  m_result.error = SendAndReceive();
  if (reused && m_messages == nullptr && !m_result.answered &&
      (m_result.error == FetchError::kSendFailed || m_result.error == FetchError::kNoResponse ||
       m_result.error == FetchError::kConnectionLost)) {
    m_result.unbegun = true;
    m_result.connectionServed = true;
  }
  if (m_settings.trace != nullptr && !m_result.Ok()) {
    m_settings.trace->Failed(m_url, m_result.error, m_result.detail);
  }
  if (m_result.Ok() && m_request.keepConnection && m_reusable) {
    keeper.Keep();
    m_result.connectionKept = true;
  }
  return m_result;
}

FetchError ExchangeState::SendAndReceive() {
  if (!m_connection.IsOpen()) {
    m_connection.SetSpeedFloor(m_speed);
    if (const FetchError opened = m_connection.Open(m_url); opened != FetchError::kNone) {
      m_result.detail = m_connection.FailureDetail();
      return opened;
    }
  }
  // A partial file is held, locked, from before the request until it takes its name.
  if (const FetchError taken = m_sink.Hold(); taken != FetchError::kNone) return taken;
  const HeldPart* held = m_sink.Held();
  const bool conditional =
      held == nullptr && (!m_request.ifModifiedSince.empty() || !m_request.ifNoneMatch.empty());
  const Text request =
      held != nullptr ? ResumeRequest(m_url, held->size, m_hop.cookie, m_extras, held->validator)
      : conditional   ? ConditionalRequest(m_url, m_hop.cookie, m_request.ifModifiedSince,
                                           m_request.ifNoneMatch, m_extras)
                      : FreshRequest(m_url, m_hop.cookie, m_extras);
  std::size_t headerEnd = 0;
  ResponseHead head;
  m_messages = m_connection.Messages();
  if (m_messages != nullptr) {
    if (m_settings.trace != nullptr) m_settings.trace->Sent(m_url, request);
    if (const FetchError error = ReceiveMessageHead(*m_messages, TextToBytes(request), head);
        error != FetchError::kNone) {
      return error;
    }
  } else {
    if (!Turn()) return FetchError::kCancelled;
    if (!m_connection.Send(TextToBytes(request))) return FetchError::kSendFailed;
    if (m_settings.trace != nullptr) m_settings.trace->Sent(m_url, request);
    m_speed.Start();
    m_lastArrival = std::chrono::steady_clock::now();
    if (const FetchError error = ReceiveHeader(headerEnd, head); error != FetchError::kNone) {
      return error;
    }
  }
  if (m_settings.trace != nullptr) {
    // A stream's head has no text of its own: its status stands for it.
    m_settings.trace->Received(m_url, m_messages != nullptr
                                          ? "HTTP/2 " + std::to_string(head.status.code)
                                          : AsText(std::span(m_head).first(headerEnd)));
  }
  m_result.status = head.status.code;
  m_result.location = head.location;
  m_result.retryAfter = head.retryAfter;
  m_result.lastModified = head.lastModified;
  m_result.etag = head.etag;
  // Any HTTP/1.x answer (or a stream's), unless only HTTP/1.1 is taken.
  if (m_messages == nullptr &&
      (head.status.major != 1 || (m_request.http11Only && head.status.minor != 1))) {
    return FetchError::kHttpVersion;
  }
  // An HTTP/1.0 peer keeps the connection only when it says so.
  const bool keepsConnection =
      m_messages != nullptr ||
      (!head.connectionClose && (head.status.minor >= 1 || head.keepAlive));
  // A 304 carries no body whatever its header says; the copy held stays as it is.
  if (head.status.code == 304 && conditional) {
    m_result.notModified = true;
    m_reusable = keepsConnection && m_headExtra == 0;
    return FetchError::kNone;
  }
  if (head.status.code == 416) return HandleUnsatisfiable(head);
  // Before anything is touched: a copy held, or a partial file, stays as it is.
  if (head.status.code == 204 && m_hop.refuseNoContent) return FetchError::kHttpStatus;
  if (head.status.code < 200 || head.status.code > 209) return FetchError::kHttpStatus;

  const bool coded = !head.contentEncoding.empty() && !NameEquals(head.contentEncoding, "identity");
  if (head.status.code == 206) {
    // A part is only usable when it says where it starts, and it starts where we stand.
    if (!head.hasRange || head.range.unsatisfied) return FetchError::kBadResponse;
    // A compressed part cannot be decoded without the start of its stream: the partial file
    // goes and the next attempt asks for the whole file.
    if (head.range.first != HeldSize() || (coded && m_request.decodeContent)) {
      return Drop(FetchError::kRangeMismatch);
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
    // The held part goes on: one kept without a validator takes this response's.
    if (!m_request.headerOnly) m_sink.Continued(head);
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
  if (coded && m_request.decodeContent) {
    if (!BodyDecoder::Knows(head.contentEncoding)) return FetchError::kUndecodable;
    m_decoder = std::make_unique<BodyDecoder>(head.contentEncoding);
  }
  // The announced size alone may pass the limit; a coded length says nothing of the file's.
  const std::int64_t announced =
      std::max(head.hasLength && !Decoding() ? m_offset + head.length : 0, head.range.complete);
  if (announced > m_maxFileSize || m_offset > m_maxFileSize) {
    return Drop(FetchError::kFileTooLarge);
  }
  m_bodyEnd = head.chunked     ? BodyEnd::kChunked
              : head.hasLength ? BodyEnd::kLength
                               : BodyEnd::kClose;
  m_reusable = keepsConnection && (m_bodyEnd != BodyEnd::kClose || m_messages != nullptr);
  m_length = head.length;
  // An unknown total stays -1 until the body has ended.
  ReportTotal(m_bodyEnd == BodyEnd::kLength && !Decoding() ? m_offset + m_length : -1);
  if (m_request.headerOnly) {
    m_reusable = false;
    return FetchError::kNone;
  }

  if (const FetchError begun = m_sink.Begin(m_offset, head); begun != FetchError::kNone) {
    return begun;
  }
  if (m_messages != nullptr) return ReceiveMessageBody(*m_messages);
  return ReceiveBody(std::span(m_head).subspan(headerEnd));
}

FetchError ExchangeState::ReceiveMessageHead(MessageExchange& messages, const Bytes& request,
                                             ResponseHead& head) {
  bool turned = true;
  if (!messages.SendRequest(request, m_settings.receiveWaitSeconds,
                            [&] { return turned = Turn(); })) {
    return turned ? MessageFailed(messages) : FetchError::kCancelled;
  }
  m_speed.Start();
  m_lastArrival = std::chrono::steady_clock::now();
  for (;;) {
    switch (messages.AwaitHead(head, NextWait())) {
      case MessageWait::kReady:
        m_result.answered = true;
        return FetchError::kNone;
      case MessageWait::kEnded:
        return MessageFailed(messages);
      case MessageWait::kSilent:
        // Nothing came: silent, never slow, as over a connection of its own.
        if (SilentTooLong() || m_speed.TooSlow(0)) {
          messages.TimedOut();
          const MessageFailure failure = messages.Failure();
          m_result.unbegun = failure.unbegun;
          m_result.connectionServed = failure.connectionServed;
          return FetchError::kResponseTimedOut;
        }
        break;
    }
  }
}

FetchError ExchangeState::MessageFailed(MessageExchange& messages) {
  const MessageFailure failure = messages.Failure();
  m_result.unbegun = failure.unbegun;
  m_result.connectionServed = failure.connectionServed;
  return failure.error != FetchError::kNone ? failure.error : FetchError::kNoResponse;
}

int ExchangeState::NextWait() const {
  const auto silence = std::chrono::seconds(m_settings.receiveWaitSeconds) -
                       (std::chrono::steady_clock::now() - m_lastArrival);
  return WaitSecondsFor(std::min<std::chrono::steady_clock::duration>(silence, m_speed.Left()),
                        m_settings.receiveWaitSeconds);
}

bool ExchangeState::Arrived(std::size_t bytes) {
  m_lastArrival = std::chrono::steady_clock::now();
  return m_speed.TooSlow(bytes);
}

FetchError ExchangeState::ReceiveHeader(std::size_t& headerEnd, ResponseHead& head) {
  m_head.reserve(8192);
  std::size_t scanFrom = 0;
  // Interim heads count against the header limit with the final one.
  std::size_t passedOver = 0;
  for (;;) {
    headerEnd = FindHeaderEnd(AsText(m_head), scanFrom);
    if (headerEnd != std::string_view::npos) {
      if (passedOver + headerEnd > kMaxHeaderBytes) return FetchError::kBadResponse;
      if (!ParseResponseHead(AsText(std::span(m_head).first(headerEnd)), head)) {
        return FetchError::kBadResponse;
      }
      if (!IsInterim(head.status)) {
        m_headExtra = m_head.size() - headerEnd;
        return FetchError::kNone;
      }
      // What follows an interim head may already hold the next one.
      passedOver += headerEnd;
      m_head.erase(m_head.begin(), m_head.begin() + static_cast<std::ptrdiff_t>(headerEnd));
      scanFrom = 0;
      continue;
    }
    if (passedOver + m_head.size() > kMaxHeaderBytes) return FetchError::kBadResponse;
    scanFrom = m_head.size() < 3 ? 0 : m_head.size() - 3;
    switch (m_connection.Receive(m_piece, NextWait())) {
      case ReceiveOutcome::kData:
        m_result.answered = true;
        if (Arrived(m_piece.size())) return FetchError::kTooSlow;
        break;
      case ReceiveOutcome::kSilent:
        if (SilentTooLong()) return FetchError::kResponseTimedOut;
        // A server that has not said a word is silent, not slow: retried, and counted
        // against its host like any unanswered request.
        if (m_speed.TooSlow(0)) {
          return m_result.answered ? FetchError::kTooSlow : FetchError::kResponseTimedOut;
        }
        continue;
      case ReceiveOutcome::kClosed:
      case ReceiveOutcome::kFailed:
      case ReceiveOutcome::kTruncated:
        return FetchError::kNoResponse;
    }
    m_head.insert(m_head.end(), m_piece.begin(), m_piece.end());
  }
}

FetchError ExchangeState::HandleUnsatisfiable(const ResponseHead& head) {
  const HeldPart* held = m_sink.Held();
  if (held == nullptr) return FetchError::kHttpStatus;
  // "Nothing past your N bytes": the partial file already is the whole file.
  if (head.hasRange && head.range.unsatisfied && head.range.complete == held->size &&
      held->size <= kMaxBodyBytes) {
    ReportTotal(held->size);
    if (m_request.headerOnly) return FetchError::kNone;
    ReportReceived(held->size);
    return m_sink.Finish();
  }
  return Drop(FetchError::kRangeNotSatisfiable);
}

FetchError ExchangeState::ReceiveBody(std::span<const std::uint8_t> firstBytes) {
  if (const FetchError error = TakePiece(firstBytes, true); error != FetchError::kNone) {
    return Fail(error);
  }
  FetchError ended = FetchError::kNone;
  while (!m_complete) {
    if (Cancelled()) {
      ended = FetchError::kCancelled;
      break;
    }
    const ReceiveOutcome outcome = m_connection.Receive(m_piece, NextWait());
    if (outcome == ReceiveOutcome::kData) {
      if (const FetchError error = TakePiece(m_piece, false); error != FetchError::kNone) {
        return Fail(error);
      }
      // A drip that never goes silent for the whole wait still ends here.
      if (Arrived(m_piece.size()) && !m_complete) {
        ended = FetchError::kTooSlow;
        break;
      }
      continue;
    }
    // Woken by a cancel: what came stays in the partial file.
    if (Cancelled()) {
      ended = FetchError::kCancelled;
    } else if (outcome == ReceiveOutcome::kSilent) {
      // A stall is judged by the low-speed rule when its window ends, well before the wait.
      if (m_speed.TooSlow(0)) {
        ended = FetchError::kTooSlow;
      } else if (SilentTooLong()) {
        ended = FetchError::kBodyTimedOut;
      } else {
        continue;
      }
      // Only a body that runs to a clean close may end with it; a reset, or a secure stream
      // that ends without its closing alert, never ends one.
    } else if (outcome == ReceiveOutcome::kClosed && m_bodyEnd == BodyEnd::kClose) {
      m_complete = true;
    } else {
      ended = outcome == ReceiveOutcome::kFailed ? FetchError::kConnectionLost
                                                 : FetchError::kBodyCutShort;
    }
    break;
  }
  return EndReceiving(ended);
}

FetchError ExchangeState::ReceiveMessageBody(MessageExchange& messages) {
  // From here on the pieces come on the connection's thread, each written as it comes.
  messages.Deliver(this);
  FetchError ended = FetchError::kNone;
  FetchError failed = FetchError::kNone;  // ends the body and drops what came
  for (;;) {
    if (Cancelled()) {
      ended = FetchError::kCancelled;
      break;
    }
    int wait = 0;
    {
      std::lock_guard lock(m_bodyMutex);
      wait = NextWait();
    }
    const MessageWait got = messages.AwaitEnd(wait);
    // Asked before the body's lock: the session holds its stream's while it hands a piece.
    const FetchError why =
        got == MessageWait::kEnded ? messages.Failure().error : FetchError::kNone;
    bool timedOut = false;
    {
      std::lock_guard lock(m_bodyMutex);
      if (m_takeError == FetchError::kTooSlow) {
        ended = FetchError::kTooSlow;
      } else if (m_takeError != FetchError::kNone) {
        failed = m_takeError;
      } else if (got == MessageWait::kReady) {
        // The stream's end is the body's, which must hold what its length announced.
        m_complete = m_bodyEnd != BodyEnd::kLength || m_bodyBytes == m_length;
        if (!m_complete) ended = FetchError::kBodyCutShort;
      } else if (got == MessageWait::kEnded) {
        // A reset or a lost connection after the head cuts the body: what came is a true
        // start of the file.
        ended = Cancelled()                       ? FetchError::kCancelled
                : why == FetchError::kStreamReset ? FetchError::kStreamReset
                : why == FetchError::kBadResponse ? FetchError::kBodyCutShort
                                                  : FetchError::kConnectionLost;
      } else if (m_speed.TooSlow(0)) {
        ended = FetchError::kTooSlow;
        timedOut = true;
      } else if (SilentTooLong()) {
        ended = FetchError::kBodyTimedOut;
        timedOut = true;
      } else {
        continue;
      }
    }
    if (timedOut) messages.TimedOut();
    break;
  }
  // No piece comes after this: the file is closed or named next.
  messages.Deliver(nullptr);
  std::lock_guard lock(m_bodyMutex);
  if (failed != FetchError::kNone) return Fail(failed);
  return EndReceiving(ended);
}

bool ExchangeState::Take(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(m_bodyMutex);
  if (m_takeError != FetchError::kNone) return false;
  FetchError error = TakePiece(bytes, false);
  // A drip that never goes silent for the whole wait ends as too slow.
  if (error == FetchError::kNone && Arrived(bytes.size()) && !m_complete) {
    error = FetchError::kTooSlow;
  }
  if (error == FetchError::kNone) return true;
  m_takeError = error;
  return false;
}

FetchError ExchangeState::EndReceiving(FetchError ended) {
  if (!Flush()) return Fail(m_sink.WriteError());
  // A coded body must end where its coded stream ends.
  if (m_complete && Decoding() && !m_decoder->Done()) return Fail(FetchError::kUndecodable);
  // Chunked framing may end before the part its range announced.
  if (m_partBytes >= 0 && m_bodyBytes != m_partBytes && m_complete) {
    m_complete = false;
    ended = FetchError::kBodyCutShort;
  }
  if (m_complete && (m_bodyEnd != BodyEnd::kLength || Decoding())) {
    ReportTotal(m_offset + m_storedBytes);
  }
  if (!m_complete) m_reusable = false;
  return EndBody(ended);
}

FetchError ExchangeState::TakePiece(std::span<const std::uint8_t> piece, bool first) {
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
  if (m_offset + m_storedBytes > m_maxFileSize) return FetchError::kFileTooLarge;
  if (!stored) {
    if (m_decodeError != FetchError::kNone) return m_decodeError;
    return m_sink.WriteError();
  }
  ReportReceived(m_offset + m_storedBytes);
  // Later pieces are gathered and written once the buffer holds enough.
  if (!first && static_cast<std::int64_t>(m_flushBuffer.size()) >= m_flushThreshold) {
    return Flush() ? FetchError::kNone : m_sink.WriteError();
  }
  return FetchError::kNone;
}

bool ExchangeState::Store(std::span<const std::uint8_t> bytes, bool first) {
  m_bodyBytes += static_cast<std::int64_t>(bytes.size());
  if (m_offset + m_bodyBytes > kMaxBodyBytes) return false;
  if (Decoding()) {
    // Never more than one byte past the limit is held, however well the body compresses.
    const std::int64_t room = m_maxFileSize - m_offset - m_storedBytes;
    switch (m_decoder->Feed(bytes, m_decoded, std::max<std::int64_t>(room, 0))) {
      case BodyDecoder::Status::kMore:
      case BodyDecoder::Status::kDone:
        break;
      case BodyDecoder::Status::kTooLarge:
        m_decodeError = FetchError::kFileTooLarge;
        return false;
      case BodyDecoder::Status::kError:
        m_decodeError = FetchError::kUndecodable;
        return false;
    }
    bytes = m_decoded;
  }
  m_storedBytes += static_cast<std::int64_t>(bytes.size());
  // A piece as large as a worthwhile write goes as it is: gathering it only costs a copy,
  // and the buffer's memory. A stream's pieces are written as they come, as the session
  // reads them: a hundred streams at once would each hold a buffer otherwise.
  if (!first && m_messages == nullptr &&
      (bytes.size() < kDirectWriteBytes || !m_flushBuffer.empty())) {
    if (m_flushBuffer.capacity() == 0) {
      m_flushBuffer.reserve(static_cast<std::size_t>(std::clamp(m_flushThreshold, 1, 1 << 20)) +
                            8192);
    }
    m_flushBuffer.insert(m_flushBuffer.end(), bytes.begin(), bytes.end());
    return true;
  }
  return m_sink.Write(bytes);
}

bool ExchangeState::Flush() {
  if (m_flushBuffer.empty()) return true;
  const bool ok = m_sink.Write(m_flushBuffer);
  m_flushBuffer.clear();
  return ok;
}

FetchError ExchangeState::EndBody(FetchError ended) {
  using Leftover = BodySink::Leftover;
  const std::int64_t size = m_sink.Size();
  // A cancelled or too slow body is a clean prefix of the file: the next run resumes it.
  if (ended == FetchError::kCancelled || ended == FetchError::kTooSlow) {
    return m_sink.Abandon(ended, Leftover::kKeep);
  }
  // A cut body that is a true start of the file stays when asked: a retry, or the next run,
  // may continue it.
  if (ended != FetchError::kNone) {
    const bool prefix = size > 0 && size == m_offset + m_storedBytes && !Decoding();
    return m_sink.Abandon(ended,
                          m_hop.keepCutPartial && prefix ? Leftover::kKeep : Leftover::kRemove);
  }
  // The file must hold exactly what was announced (or what came), nothing more or less.
  if (size != m_offset + m_storedBytes) {
    return m_sink.Abandon(FetchError::kWriteFailed, Leftover::kRemove);
  }
  return m_sink.Finish();
}

FetchError ExchangeState::Fail(FetchError error) {
  // A full disk keeps what was written: it is a true start of the file.
  return m_sink.Abandon(error, error == FetchError::kDiskFull ? BodySink::Leftover::kKeep
                                                              : BodySink::Leftover::kRemove);
}

}  // namespace

ExchangeResult Exchange(HttpConnection& connection, const Url& url, const RequestSettings& settings,
                        const FileRequest& request, const ExchangeHop& hop) {
  PartialFile partial(request.localPath, request.baseFolder,
                      hop.source.empty() ? request.url : hop.source, request.sourceBound);
  return ExchangeState(connection, url, settings, request, hop, partial).Run();
}

ExchangeResult Exchange(HttpConnection& connection, const Url& url, const RequestSettings& settings,
                        const FileRequest& request, const ExchangeHop& hop, BodySink& sink) {
  return ExchangeState(connection, url, settings, request, hop, sink).Run();
}

}  // namespace bf
