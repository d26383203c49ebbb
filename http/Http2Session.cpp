#include "http/Http2Session.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "http/Http2Message.h"
#include "http/HttpResponseParser.h"

namespace bf {

namespace {

// A response's header fields beyond this are refused, as an HTTP/1.1 head that long is.
constexpr std::size_t kMaxFieldBytes = 64 * 1024;
// After a refused stream the next new one waits this long, doubled for each refusal in a
// row up to the most: the refused request goes again paced, not at once.
constexpr std::chrono::milliseconds kFirstRefusalPause{10};
constexpr std::chrono::milliseconds kMostRefusalPause{1000};

std::string_view View(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

struct Http2Session::Stream {
  std::int32_t id = 0;
  // The reader's, under the session's lock.
  int status = 0;  // of the head being read; -1 once the final head is out (then trailers)
  std::vector<Http2Field> fields;
  std::size_t fieldBytes = 0;
  bool endStream = false;  // its END_STREAM came
  bool malformed = false;
  bool abandoned = false;  // the caller closed it: what comes is given back at once
  // Between the reader and the caller, under the stream's own lock, so a caller waiting for
  // its stream never waits for the session.
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool headCame = false;
  ResponseHead head;
  BodyReceiver* receiver = nullptr;
  bool detached = false;  // given to nobody: what comes is given back unread
  Bytes early;            // came before a receiver was given
  bool takeFailed = false;
  Http2End end = Http2End::kOpen;
};

struct Http2Session::Native {
  nghttp2_session* session = nullptr;
  bool limitChanged = false;
  // DATA for streams nobody reads any more, to give back to the connection's window.
  std::vector<std::pair<std::int32_t, std::size_t>> orphaned;

  ~Native() { nghttp2_session_del(session); }
};

struct Http2Session::Callbacks {
  static Http2Session& Self(void* user) { return *static_cast<Http2Session*>(user); }
  static Stream* StreamOf(nghttp2_session* session, std::int32_t id) {
    return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, id));
  }

  static int BeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void*) {
    Stream* stream = StreamOf(session, frame->hd.stream_id);
    // A head after the final one is a trailer: its fields are nobody's.
    if (frame->hd.type == NGHTTP2_HEADERS && stream != nullptr && stream->status >= 0) {
      stream->status = 0;
      stream->fields.clear();
      stream->fieldBytes = 0;
    }
    return 0;
  }

  static int Header(nghttp2_session* session, const nghttp2_frame* frame, const std::uint8_t* name,
                    std::size_t nameSize, const std::uint8_t* value, std::size_t valueSize,
                    std::uint8_t, void*) {
    Stream* stream = StreamOf(session, frame->hd.stream_id);
    if (stream == nullptr || stream->status < 0) return 0;
    const std::string_view key = View(name, nameSize);
    const std::string_view text = View(value, valueSize);
    if (key == ":status") {
      int status = 0;
      bool digits = text.size() == 3;
      for (char c : text) {
        digits = digits && c >= '0' && c <= '9';
        status = status * 10 + (c - '0');
      }
      if (!digits || status < 100) {
        stream->malformed = true;
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
      }
      stream->status = status;
      return 0;
    }
    if (key.empty() || key.front() == ':') return 0;
    stream->fieldBytes += nameSize + valueSize + 4;
    if (stream->fieldBytes > kMaxFieldBytes) {
      stream->malformed = true;
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    stream->fields.push_back({Text(key), Text(text)});
    return 0;
  }

  static void HeadersReceived(Http2Session& self, nghttp2_session* session, Stream& stream) {
    if (stream.status < 0 || stream.status == 0) return;  // a trailer, or no status
    if (stream.status < 200) {
      // An interim response: the final one follows.
      stream.status = 0;
      stream.fields.clear();
      stream.fieldBytes = 0;
      return;
    }
    ResponseHead head;
    const bool read = ResponseHeadFromFields(stream.status, stream.fields, head);
    std::vector<Http2Field>().swap(stream.fields);
    stream.status = -1;
    if (!read) {
      stream.malformed = true;
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_PROTOCOL_ERROR);
      return;
    }
    self.m_answered = true;
    self.m_refusals = 0;
    std::lock_guard lock(stream.mutex);
    stream.head = std::move(head);
    stream.headCame = true;
    stream.changed.notify_all();
  }

  static int FrameReceived(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    Http2Session& self = Self(user);
    switch (frame->hd.type) {
      case NGHTTP2_HEADERS:
      case NGHTTP2_DATA: {
        Stream* stream = StreamOf(session, frame->hd.stream_id);
        if (stream == nullptr) break;
        if (frame->hd.type == NGHTTP2_HEADERS) HeadersReceived(self, session, *stream);
        // Only END_STREAM completes a response; a stream closed without it was cut.
        if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) stream->endStream = true;
        break;
      }
      case NGHTTP2_SETTINGS:
        if ((frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) {
          self.m_native->limitChanged = true;
          self.m_room.notify_all();
        }
        break;
      case NGHTTP2_PING:
        if ((frame->hd.flags & NGHTTP2_FLAG_ACK) != 0 && self.m_checking) {
          self.m_checking = false;
          self.m_native->limitChanged = true;
          self.m_room.notify_all();
        }
        break;
      case NGHTTP2_GOAWAY:
        self.m_lastStreamId = frame->goaway.last_stream_id;
        if (self.m_ending == Http2End::kOpen) {
          self.m_ending =
              frame->goaway.error_code == NGHTTP2_HTTP_1_1_REQUIRED ? Http2End::kHttp11Required
              : frame->goaway.error_code == NGHTTP2_PROTOCOL_ERROR  ? Http2End::kProtocolError
                                                                    : Http2End::kGoneAway;
        }
        self.m_native->limitChanged = true;
        self.m_room.notify_all();
        break;
      default:
        break;
    }
    return 0;
  }

  static int DataChunk(nghttp2_session* session, std::uint8_t, std::int32_t id,
                       const std::uint8_t* data, std::size_t size, void* user) {
    Http2Session& self = Self(user);
    Stream* stream = StreamOf(session, id);
    const auto found = self.m_streams.find(id);
    if (stream == nullptr || stream->abandoned || found == self.m_streams.end()) {
      self.m_native->orphaned.emplace_back(id, size);
      return 0;
    }
    // Handed to the stream's receiver once the session's lock is let go.
    self.m_arrivals.push_back({found->second, self.m_arrived.size(), size, Http2End::kOpen});
    self.m_arrived.insert(self.m_arrived.end(), data, data + size);
    return 0;
  }

  static int StreamClosed(nghttp2_session* session, std::int32_t id, std::uint32_t code,
                          void* user) {
    Http2Session& self = Self(user);
    Stream* stream = StreamOf(session, id);
    const auto found = self.m_streams.find(id);
    if (stream == nullptr || found == self.m_streams.end()) return 0;
    Http2End end = Http2End::kReset;
    if (stream->malformed) {
      end = Http2End::kMalformed;
    } else if (code == NGHTTP2_NO_ERROR) {
      // A reset with no error before END_STREAM still cuts the body.
      end = !stream->endStream   ? Http2End::kReset
            : stream->status < 0 ? Http2End::kDone
                                 : Http2End::kMalformed;
    } else if (code == NGHTTP2_HTTP_1_1_REQUIRED) {
      end = Http2End::kHttp11Required;
    } else if (code == NGHTTP2_REFUSED_STREAM) {
      // Streams a GOAWAY left out end this way too, never begun by the server.
      end = self.m_ending != Http2End::kOpen && self.m_lastStreamId >= 0 && id > self.m_lastStreamId
                ? Http2End::kGoneAway
                : Http2End::kRefused;
    }
    // Its end is told after the DATA that came before it is written.
    self.m_arrivals.push_back({found->second, 0, 0, end});
    self.m_streams.erase(found);
    --self.m_active;
    if (end == Http2End::kRefused) {
      // It took no more than it had then: as many go at once from now on, and the next one
      // a moment later, longer with each refusal in a row.
      self.m_refusedCap = std::min(self.m_refusedCap, std::max(self.m_active, 1));
      self.m_native->limitChanged = true;
      const auto pause = std::min<std::chrono::milliseconds>(
          kFirstRefusalPause * (1 << std::min(self.m_refusals, 16)), kMostRefusalPause);
      ++self.m_refusals;
      self.m_refusedUntil = std::chrono::steady_clock::now() + pause;
    }
    self.m_room.notify_all();
    return 0;
  }

  static int FrameSent(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    // nghttp2 ends the connection with a GOAWAY of its own when the server broke the rules,
    // and resets a stream whose response broke them.
    if (frame->hd.type == NGHTTP2_GOAWAY && frame->goaway.error_code != NGHTTP2_NO_ERROR &&
        frame->goaway.error_code != NGHTTP2_CANCEL) {
      Self(user).m_ending = Http2End::kProtocolError;
    }
    if (frame->hd.type == NGHTTP2_RST_STREAM && frame->rst_stream.error_code != NGHTTP2_CANCEL) {
      if (Stream* stream = StreamOf(session, frame->hd.stream_id)) stream->malformed = true;
    }
    return 0;
  }
};

Http2Session::Http2Session(std::unique_ptr<HttpConnection> transport, std::function<void()> wake,
                           const Http2Settings& settings)
    : m_transport(std::move(transport)),
      m_wake(std::move(wake)),
      m_settings(settings),
      m_native(std::make_unique<Native>()),
      m_refusedCap(settings.maxStreams) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, Callbacks::BeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Callbacks::Header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Callbacks::FrameReceived);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Callbacks::DataChunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Callbacks::StreamClosed);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, Callbacks::FrameSent);
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  // Windows open as the bytes are written, not as they arrive.
  nghttp2_option_set_no_auto_window_update(option, 1);
  // Ended streams are forgotten at once: nothing here asks for priorities.
  nghttp2_option_set_no_closed_streams(option, 1);
  // Until the server says otherwise, as many as we would start.
  nghttp2_option_set_peer_max_concurrent_streams(option,
                                                 static_cast<std::uint32_t>(settings.maxStreams));
  nghttp2_session_client_new2(&m_native->session, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);

  const nghttp2_settings_entry entries[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(settings.streamWindow)},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kMaxFieldBytes},
  };
  nghttp2_submit_settings(m_native->session, NGHTTP2_FLAG_NONE, entries,
                          sizeof entries / sizeof entries[0]);
  // The connection's window starts at 64 KiB whatever the settings say; nginx sends no more
  // on a connection until it hears it grew.
  nghttp2_session_set_local_window_size(m_native->session, NGHTTP2_FLAG_NONE, 0,
                                        settings.connectionWindow);
  m_reader = std::thread([this] { ReadLoop(); });
}

Http2Session::~Http2Session() {
  {
    std::unique_lock lock(m_mutex);
    m_stop = true;
    // A goodbye when the connection is idle and whole; nothing to wait for otherwise.
    if (m_ending == Http2End::kOpen && !m_dead && !m_sending) {
      nghttp2_session_terminate_session(m_native->session, NGHTTP2_NO_ERROR);
      Flush(lock);
    }
  }
  if (m_wake) m_wake();
  if (m_reader.joinable()) m_reader.join();
  m_transport->Close();
}

bool Http2Session::Usable() const {
  std::lock_guard lock(m_mutex);
  return UsableLocked();
}

bool Http2Session::UsableLocked() const {
  return m_ending == Http2End::kOpen && !m_dead && !m_stop && !m_checking;
}

bool Http2Session::Idle() const {
  std::lock_guard lock(m_mutex);
  return m_active == 0;
}

bool Http2Session::Answered() const {
  std::lock_guard lock(m_mutex);
  return m_answered;
}

int Http2Session::StreamLimit() const {
  std::lock_guard lock(m_mutex);
  return StreamLimitLocked();
}

int Http2Session::StreamLimitLocked() const {
  const std::uint32_t theirs = nghttp2_session_get_remote_settings(
      m_native->session, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
  const int ours = std::min(m_settings.maxStreams, m_refusedCap);
  return static_cast<int>(std::min<std::uint32_t>(theirs, static_cast<std::uint32_t>(ours)));
}

void Http2Session::OnLimitChanged(std::function<void()> callback) {
  std::lock_guard lock(m_mutex);
  m_onLimit = std::move(callback);
}

Http2End Http2Session::Ending() const {
  std::lock_guard lock(m_mutex);
  return m_ending;
}

std::shared_ptr<Http2Session::Stream> Http2Session::Submit(const Bytes& request, const Text& scheme,
                                                           int waitSeconds,
                                                           const std::function<bool()>& turn,
                                                           Http2End& why) {
  const std::optional<std::vector<Http2Field>> fields = RequestFields(
      std::string_view(reinterpret_cast<const char*>(request.data()), request.size()), scheme);
  if (!fields) {
    why = Http2End::kMalformed;
    return nullptr;
  }
  std::vector<nghttp2_nv> nv;
  nv.reserve(fields->size());
  for (const Http2Field& field : *fields) {
    nv.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(field.name.data())),
                  reinterpret_cast<std::uint8_t*>(const_cast<char*>(field.value.data())),
                  field.name.size(), field.value.size(), NGHTTP2_NV_FLAG_NONE});
  }

  std::unique_lock lock(m_mutex);
  // Waiting for room is bounded like any wait for the server.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(std::max(waitSeconds, 0));
  bool turned = !turn;
  for (;;) {
    if (!UsableLocked()) break;
    const auto now = std::chrono::steady_clock::now();
    if (m_active < StreamLimitLocked() && now >= m_refusedUntil) {
      if (turned) break;
      // The host's turn is waited for without the lock, once there is room. Room taken
      // meanwhile is waited for again, and then a turn of its own: a request that waited
      // twice still leaves a turn after the one before.
      lock.unlock();
      const bool go = turn();
      lock.lock();
      if (!go) {
        why = Http2End::kOpen;
        return nullptr;
      }
      turned = true;
      continue;
    }
    if (now >= deadline) {
      why = Http2End::kNoRoom;
      return nullptr;
    }
    turned = !turn;
    m_room.wait_until(
        lock, m_active < StreamLimitLocked() ? std::min(deadline, m_refusedUntil) : deadline);
  }
  if (!UsableLocked()) {
    why = m_ending != Http2End::kOpen ? m_ending : Http2End::kLost;
    return nullptr;
  }
  auto stream = std::make_shared<Stream>();
  const std::int32_t id = nghttp2_submit_request(m_native->session, nullptr, nv.data(), nv.size(),
                                                 nullptr, stream.get());
  if (id < 0) {
    why = Http2End::kLost;
    return nullptr;
  }
  stream->id = id;
  m_streams.emplace(id, stream);
  ++m_active;
  Flush(lock);
  return stream;
}

MessageWait Http2Session::AwaitHead(Stream& stream, ResponseHead& head, int waitSeconds) {
  std::unique_lock lock(stream.mutex);
  stream.changed.wait_for(lock, std::chrono::seconds(std::max(waitSeconds, 0)),
                          [&] { return stream.headCame || stream.end != Http2End::kOpen; });
  if (stream.headCame) {
    head = stream.head;
    return MessageWait::kReady;
  }
  return stream.end != Http2End::kOpen ? MessageWait::kEnded : MessageWait::kSilent;
}

void Http2Session::Deliver(Stream& stream, BodyReceiver* receiver) {
  std::size_t given = 0;
  bool failed = false;
  {
    std::lock_guard lock(stream.mutex);
    stream.receiver = receiver;
    stream.detached = receiver == nullptr;
    if (!stream.early.empty()) {
      given = stream.early.size();
      if (receiver != nullptr && !stream.takeFailed && !receiver->Take(stream.early)) {
        stream.takeFailed = true;
        failed = true;
        stream.changed.notify_all();
      }
      Bytes().swap(stream.early);
    }
  }
  if (given == 0 && !failed) return;
  std::unique_lock lock(m_mutex);
  if (m_dead) return;
  ConsumeLocked(stream.id, given);
  if (failed && m_streams.count(stream.id) > 0) {
    nghttp2_submit_rst_stream(m_native->session, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_CANCEL);
  }
  Flush(lock);
}

MessageWait Http2Session::AwaitEnd(Stream& stream, int waitSeconds) {
  std::unique_lock lock(stream.mutex);
  stream.changed.wait_for(lock, std::chrono::seconds(std::max(waitSeconds, 0)),
                          [&] { return stream.end != Http2End::kOpen || stream.takeFailed; });
  if (stream.takeFailed) return MessageWait::kEnded;
  if (stream.end == Http2End::kDone) return MessageWait::kReady;
  return stream.end != Http2End::kOpen ? MessageWait::kEnded : MessageWait::kSilent;
}

Http2End Http2Session::End(const Stream& stream) const {
  std::lock_guard lock(stream.mutex);
  return stream.takeFailed ? Http2End::kTakeFailed : stream.end;
}

bool Http2Session::HeadCame(const Stream& stream) const {
  std::lock_guard lock(stream.mutex);
  return stream.headCame;
}

void Http2Session::Close(Stream& stream) {
  std::unique_lock lock(m_mutex);
  stream.abandoned = true;  // from now on the reader gives back what comes for it at once
  std::size_t unread = 0;
  {
    std::lock_guard streamLock(stream.mutex);
    unread = stream.early.size();
    Bytes().swap(stream.early);
    stream.receiver = nullptr;
    stream.detached = true;
  }
  if (m_dead) return;
  // What came and was never written still counts against the connection's window.
  if (unread > 0) ConsumeLocked(stream.id, unread);
  if (m_streams.count(stream.id) > 0) {
    nghttp2_submit_rst_stream(m_native->session, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_CANCEL);
  }
  Flush(lock);
}

void Http2Session::Check() {
  std::unique_lock lock(m_mutex);
  if (m_dead || m_stop || m_checking) return;
  m_checking = true;
  m_pingDeadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(m_settings.pingWaitSeconds);
  nghttp2_submit_ping(m_native->session, NGHTTP2_FLAG_NONE, nullptr);
  Flush(lock);
}

void Http2Session::Interrupt() {
  {
    std::unique_lock lock(m_mutex);
    if (!m_stop && !m_dead) {
      for (auto& [id, stream] : m_streams) {
        nghttp2_submit_rst_stream(m_native->session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
      }
      // Said only when no write is under way that it would wait behind.
      if (!m_sending) {
        Flush(lock);
        lock.lock();
      }
    }
    m_stop = true;
    FailLocked(Http2End::kLost);
  }
  if (m_wake) m_wake();
}

void Http2Session::ConsumeLocked(std::int32_t id, std::size_t size) {
  if (size > 0) nghttp2_session_consume(m_native->session, id, size);
}

void Http2Session::ReadLoop() {
  std::vector<Arrival> arrivals;
  Bytes arrived;
  for (;;) {
    Bytes piece;
    const ReceiveOutcome outcome = m_transport->Receive(piece, 1);
    std::unique_lock lock(m_mutex);
    if (m_stop || m_dead) return;
    // A connection that does not answer its PING in time is gone, whatever its socket says.
    if (m_checking && std::chrono::steady_clock::now() >= m_pingDeadline) {
      FailLocked(Http2End::kLost);
      return;
    }
    if (outcome == ReceiveOutcome::kSilent) continue;
    if (outcome != ReceiveOutcome::kData) {
      FailLocked(Http2End::kLost);
      return;
    }
    const auto used = nghttp2_session_mem_recv(m_native->session, piece.data(), piece.size());
    for (const auto& [id, size] : m_native->orphaned) ConsumeLocked(id, size);
    m_native->orphaned.clear();
    if (used < 0) m_ending = Http2End::kProtocolError;
    const bool broken = m_ending == Http2End::kProtocolError;
    std::function<void()> told;
    if (std::exchange(m_native->limitChanged, false)) told = m_onLimit;
    arrivals.swap(m_arrivals);
    arrived.swap(m_arrived);
    Flush(lock);  // the GOAWAY nghttp2 queued for a broken connection goes too
    HandOut(arrivals, arrived);
    if (told) told();
    lock.lock();
    if (m_stop || m_dead) return;
    if (broken) {
      FailLocked(Http2End::kProtocolError);
      return;
    }
    // After a GOAWAY, once the streams it kept have ended.
    if (nghttp2_session_want_read(m_native->session) == 0 &&
        nghttp2_session_want_write(m_native->session) == 0) {
      FailLocked(m_ending == Http2End::kOpen ? Http2End::kLost : m_ending);
      return;
    }
  }
}

void Http2Session::HandOut(std::vector<Arrival>& arrivals, Bytes& bytes) {
  if (arrivals.empty()) return;
  // Written (or dropped), so their room goes back to the server; refused by a receiver.
  std::vector<std::pair<std::int32_t, std::size_t>> written;
  std::vector<std::int32_t> failed;
  for (const Arrival& arrival : arrivals) {
    Stream& stream = *arrival.stream;
    std::lock_guard lock(stream.mutex);
    if (arrival.end != Http2End::kOpen) {
      if (stream.end == Http2End::kOpen) stream.end = arrival.end;
      stream.changed.notify_all();
      continue;
    }
    const std::span<const std::uint8_t> data(bytes.data() + arrival.offset, arrival.size);
    if (stream.receiver != nullptr && !stream.takeFailed) {
      if (!stream.receiver->Take(data)) {
        stream.takeFailed = true;
        failed.push_back(stream.id);
        stream.changed.notify_all();
      }
      written.emplace_back(stream.id, arrival.size);
    } else if (stream.detached || stream.takeFailed) {
      written.emplace_back(stream.id, arrival.size);
    } else {
      // Before its caller has read the head: kept until it gives a receiver.
      stream.early.insert(stream.early.end(), data.begin(), data.end());
    }
  }
  arrivals.clear();
  bytes.clear();
  if (written.empty() && failed.empty()) return;
  std::unique_lock lock(m_mutex);
  if (m_dead) return;
  for (const auto& [id, size] : written) ConsumeLocked(id, size);
  for (const std::int32_t id : failed) {
    if (m_streams.count(id) > 0) {
      nghttp2_submit_rst_stream(m_native->session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    }
  }
  Flush(lock);
}

void Http2Session::Flush(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    if (m_dead) {
      m_outbox.clear();
    } else {
      for (;;) {
        const std::uint8_t* data = nullptr;
        const auto size = nghttp2_session_mem_send(m_native->session, &data);
        if (size <= 0) break;
        m_outbox.insert(m_outbox.end(), data, data + size);
      }
      // The streams nghttp2 closed as their resets went: their callers hear of it now.
      TellResetsLocked();
    }
    // Whoever sends now sends what others queue meanwhile, in order.
    if (m_sending || m_outbox.empty()) {
      lock.unlock();
      return;
    }
    m_sending = true;
    Bytes out;
    out.swap(m_outbox);
    lock.unlock();
    const bool sent = m_transport->Send(out);
    lock.lock();
    m_sending = false;
    if (!sent) {
      m_outbox.clear();
      FailLocked(Http2End::kLost);
      lock.unlock();
      return;
    }
  }
}

void Http2Session::TellResetsLocked() {
  // Only ends are here: DATA comes while the reader reads, which takes it at once.
  for (const Arrival& arrival : m_arrivals) {
    std::lock_guard streamLock(arrival.stream->mutex);
    if (arrival.stream->end == Http2End::kOpen) arrival.stream->end = arrival.end;
    arrival.stream->changed.notify_all();
  }
  m_arrivals.clear();
}

void Http2Session::FailLocked(Http2End why) {
  // nghttp2 is not called again: the streams it knows may be gone.
  m_dead = true;
  if (why == Http2End::kProtocolError || m_ending == Http2End::kOpen) m_ending = why;
  for (auto& [id, stream] : m_streams) {
    std::lock_guard streamLock(stream->mutex);
    if (stream->end != Http2End::kOpen) continue;
    // Those a GOAWAY had already left out were never begun.
    stream->end = m_lastStreamId >= 0 && id > m_lastStreamId ? Http2End::kGoneAway : why;
    stream->changed.notify_all();
  }
  m_streams.clear();
  TellResetsLocked();
  m_active = 0;
  m_room.notify_all();
}

}  // namespace bf
