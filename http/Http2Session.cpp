#include "http/Http2Session.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "http/Http2Message.h"

namespace bf {

namespace {

// A response's header fields beyond this are refused, as an HTTP/1.1 head that long is.
constexpr std::size_t kMaxFieldBytes = 64 * 1024;

std::string_view View(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

struct Http2Session::Stream {
  std::int32_t id = 0;
  // The reader's, under the session's lock.
  int status = 0;
  std::vector<Http2Field> fields;
  std::size_t fieldBytes = 0;
  bool abandoned = false;  // the caller closed it
  // Between the reader and the caller, under the stream's own lock, so a caller taking its
  // bytes never waits for the session.
  std::mutex mutex;
  std::condition_variable ready;
  Text head;             // the final response's head, once its header came
  bool headOut = false;  // handed out
  Bytes body;            // arrived, not yet handed out
  std::int64_t delivered = 0;
  Http2End end = Http2End::kOpen;
  // The caller's: bytes handed out and not yet given back to the stream's window.
  std::size_t unconsumed = 0;
  std::size_t owed = 0;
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
    // Trailers and anything after the final head are not the exchange's.
    if (stream == nullptr || stream->status < 0) return 0;
    const std::string_view key = View(name, nameSize);
    const std::string_view text = View(value, valueSize);
    if (key == ":status") {
      int status = 0;
      for (char c : text) {
        if (c < '0' || c > '9') return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        status = status * 10 + (c - '0');
      }
      if (text.size() != 3 || status < 100) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
      stream->status = status;
      return 0;
    }
    if (key.empty() || key.front() == ':') return 0;
    stream->fieldBytes += nameSize + valueSize + 4;
    if (stream->fieldBytes > kMaxFieldBytes) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    stream->fields.push_back({Text(key), Text(text)});
    return 0;
  }

  static int FrameReceived(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    Http2Session& self = Self(user);
    switch (frame->hd.type) {
      case NGHTTP2_HEADERS: {
        Stream* stream = StreamOf(session, frame->hd.stream_id);
        if (stream == nullptr || stream->status == 0) break;
        if (stream->status >= 200) {
          Text head = Http11Head(stream->status, stream->fields);
          stream->fields.clear();
          stream->status = -1;  // the final head is out: trailers are not the exchange's
          std::lock_guard lock(stream->mutex);
          stream->head = std::move(head);
          stream->ready.notify_one();
        } else {
          // An interim response: the final one follows.
          stream->status = 0;
          stream->fields.clear();
          stream->fieldBytes = 0;
        }
        break;
      }
      case NGHTTP2_SETTINGS:
        if ((frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) {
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
        self.m_room.notify_all();
        break;
      default:
        break;
    }
    return 0;
  }

  static int DataChunk(nghttp2_session* session, std::uint8_t, std::int32_t id,
                       const std::uint8_t* data, std::size_t size, void* user) {
    Stream* stream = StreamOf(session, id);
    if (stream == nullptr || stream->abandoned) {
      Self(user).m_native->orphaned.emplace_back(id, size);
      return 0;
    }
    std::lock_guard lock(stream->mutex);
    stream->body.insert(stream->body.end(), data, data + size);
    stream->ready.notify_one();
    return 0;
  }

  static int StreamClosed(nghttp2_session* session, std::int32_t id, std::uint32_t code,
                          void* user) {
    Http2Session& self = Self(user);
    Stream* stream = StreamOf(session, id);
    if (stream == nullptr) return 0;
    Http2End end = Http2End::kReset;
    if (code == NGHTTP2_NO_ERROR) {
      end = stream->status < 0 ? Http2End::kDone : Http2End::kReset;
    } else if (code == NGHTTP2_HTTP_1_1_REQUIRED) {
      end = Http2End::kHttp11Required;
    } else if (code == NGHTTP2_REFUSED_STREAM) {
      // Streams a GOAWAY left out end this way too, never begun by the server.
      end = self.m_ending != Http2End::kOpen && self.m_lastStreamId >= 0 && id > self.m_lastStreamId
                ? Http2End::kGoneAway
                : Http2End::kRefused;
    }
    self.EndStreamLocked(*stream, end);
    return 0;
  }

  static int FrameSent(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    // nghttp2 ends the connection with a GOAWAY of its own when the server broke the rules.
    if (frame->hd.type == NGHTTP2_GOAWAY && frame->goaway.error_code != NGHTTP2_NO_ERROR &&
        frame->goaway.error_code != NGHTTP2_CANCEL) {
      Self(user).m_ending = Http2End::kProtocolError;
    }
    return 0;
  }
};

Http2Session::Http2Session(std::unique_ptr<HttpConnection> transport, std::function<void()> wake,
                           const Http2Settings& settings)
    : m_transport(std::move(transport)),
      m_wake(std::move(wake)),
      m_settings(settings),
      m_native(std::make_unique<Native>()) {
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
  // Windows open as the caller reads, not as bytes arrive: what waits unread stays bounded.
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
  return m_ending == Http2End::kOpen && !m_dead && !m_stop;
}

int Http2Session::StreamLimit() const {
  std::lock_guard lock(m_mutex);
  return StreamLimitLocked();
}

int Http2Session::StreamLimitLocked() const {
  const std::uint32_t theirs = nghttp2_session_get_remote_settings(
      m_native->session, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
  return static_cast<int>(std::max<std::uint32_t>(
      1, std::min<std::uint32_t>(theirs, static_cast<std::uint32_t>(m_settings.maxStreams))));
}

void Http2Session::OnLimitChanged(std::function<void()> callback) {
  std::lock_guard lock(m_mutex);
  m_onLimit = std::move(callback);
}

Http2End Http2Session::Ending() const {
  std::lock_guard lock(m_mutex);
  return m_ending;
}

std::shared_ptr<Http2Session::Stream> Http2Session::Submit(const Bytes& request,
                                                           const Text& scheme) {
  const std::optional<std::vector<Http2Field>> fields = RequestFields(
      std::string_view(reinterpret_cast<const char*>(request.data()), request.size()), scheme);
  if (!fields) return nullptr;
  std::vector<nghttp2_nv> nv;
  nv.reserve(fields->size());
  for (const Http2Field& field : *fields) {
    nv.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(field.name.data())),
                  reinterpret_cast<std::uint8_t*>(const_cast<char*>(field.value.data())),
                  field.name.size(), field.value.size(), NGHTTP2_NV_FLAG_NONE});
  }

  std::unique_lock lock(m_mutex);
  m_room.wait(lock, [&] {
    return m_ending != Http2End::kOpen || m_dead || m_stop || m_active < StreamLimitLocked();
  });
  if (m_ending != Http2End::kOpen || m_dead || m_stop) return nullptr;
  auto stream = std::make_shared<Stream>();
  const std::int32_t id = nghttp2_submit_request(m_native->session, nullptr, nv.data(), nv.size(),
                                                 nullptr, stream.get());
  if (id < 0) return nullptr;
  stream->id = id;
  m_streams.emplace(id, stream);
  ++m_active;
  Flush(lock);
  return stream;
}

ReceiveOutcome Http2Session::Receive(Stream& stream, Bytes& piece, int waitSeconds) {
  piece.clear();
  GiveBack(stream);
  std::unique_lock lock(stream.mutex);
  const auto ready = [&] {
    return (!stream.headOut && !stream.head.empty()) || !stream.body.empty() ||
           stream.end != Http2End::kOpen;
  };
  stream.ready.wait_for(lock, std::chrono::seconds(std::max(waitSeconds, 0)), ready);
  if (!stream.headOut && !stream.head.empty()) {
    piece = TextToBytes(stream.head);
    stream.headOut = true;
  } else if (!stream.body.empty()) {
    piece.swap(stream.body);
    stream.unconsumed = piece.size();
  } else if (stream.end == Http2End::kDone) {
    return ReceiveOutcome::kClosed;
  } else if (stream.end != Http2End::kOpen) {
    return ReceiveOutcome::kFailed;
  } else {
    return ReceiveOutcome::kSilent;
  }
  stream.delivered += static_cast<std::int64_t>(piece.size());
  return ReceiveOutcome::kData;
}

Http2End Http2Session::End(Stream& stream) const {
  std::lock_guard lock(stream.mutex);
  return stream.end;
}

std::int64_t Http2Session::Delivered(Stream& stream) const {
  std::lock_guard lock(stream.mutex);
  return stream.delivered;
}

void Http2Session::GiveBack(Stream& stream) {
  if (stream.unconsumed == 0) return;
  // Told to nghttp2 in batches: it opens a window only once half of it was read anyway.
  stream.owed += stream.unconsumed;
  const std::size_t owed = m_owed += stream.unconsumed;
  stream.unconsumed = 0;
  const bool streamDue = stream.owed >= static_cast<std::size_t>(m_settings.streamWindow) / 8;
  const bool connectionDue = owed >= static_cast<std::size_t>(m_settings.connectionWindow) / 8;
  if (!streamDue && !connectionDue) return;
  std::unique_lock lock(m_mutex);
  if (m_dead) return;
  if (streamDue) {
    nghttp2_session_consume_stream(m_native->session, stream.id, stream.owed);
    stream.owed = 0;
  }
  if (connectionDue) nghttp2_session_consume_connection(m_native->session, m_owed.exchange(0));
  Flush(lock);
}

void Http2Session::Close(Stream& stream) {
  std::unique_lock lock(m_mutex);
  stream.abandoned = true;  // from now on the reader gives back what comes for it at once
  std::size_t unread = 0;
  Http2End end = Http2End::kOpen;
  {
    std::lock_guard streamLock(stream.mutex);
    unread = stream.body.size();
    Bytes().swap(stream.body);
    end = stream.end;
  }
  // What came and was never read still counts against the connection's window.
  m_owed += stream.unconsumed + unread;
  stream.unconsumed = 0;
  if (m_dead) return;
  nghttp2_session_consume_connection(m_native->session, m_owed.exchange(0));
  if (end == Http2End::kOpen) {
    nghttp2_submit_rst_stream(m_native->session, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_CANCEL);
  }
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

void Http2Session::ReadLoop() {
  for (;;) {
    Bytes piece;
    const ReceiveOutcome outcome = m_transport->Receive(piece, 1);
    std::unique_lock lock(m_mutex);
    if (m_stop || m_dead) return;
    if (outcome == ReceiveOutcome::kSilent) continue;
    if (outcome != ReceiveOutcome::kData) {
      FailLocked(Http2End::kLost);
      return;
    }
    const auto used = nghttp2_session_mem_recv(m_native->session, piece.data(), piece.size());
    for (const auto& [id, size] : m_native->orphaned) {
      nghttp2_session_consume(m_native->session, id, size);
    }
    m_native->orphaned.clear();
    if (used < 0) m_ending = Http2End::kProtocolError;
    const bool broken = m_ending == Http2End::kProtocolError;
    std::function<void()> told;
    if (std::exchange(m_native->limitChanged, false)) told = m_onLimit;
    Flush(lock);  // the GOAWAY nghttp2 queued for a broken connection goes too
    if (told) told();
    lock.lock();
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

void Http2Session::FailLocked(Http2End why) {
  // nghttp2 is not called again: the streams it knows may be gone.
  m_dead = true;
  if (why == Http2End::kProtocolError || m_ending == Http2End::kOpen) m_ending = why;
  for (auto& [id, stream] : m_streams) {
    std::lock_guard streamLock(stream->mutex);
    if (stream->end != Http2End::kOpen) continue;
    // Those a GOAWAY had already left out were never begun.
    stream->end = m_lastStreamId >= 0 && id > m_lastStreamId ? Http2End::kGoneAway : why;
    stream->ready.notify_one();
  }
  m_streams.clear();
  m_active = 0;
  m_room.notify_all();
}

void Http2Session::EndStreamLocked(Stream& stream, Http2End end) {
  {
    std::lock_guard streamLock(stream.mutex);
    if (stream.end == Http2End::kOpen) stream.end = end;
    stream.ready.notify_one();
  }
  const std::int32_t id = stream.id;  // the map may hold the last reference
  if (m_streams.erase(id) > 0) {
    --m_active;
    m_room.notify_one();
  }
}

}  // namespace bf
