#include "http/TlsConnection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "http/TlsTrust.h"
#include "net/SocketPlatform.h"

namespace bf {

namespace {

std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Sessions kept for a host and port: a few, newest last.
constexpr std::size_t kSessionsPerPlace = 4;
constexpr std::size_t kPlacesKept = 64;

int KeepNewSession(SSL* ssl, SSL_SESSION* session);

// One client context for the process, made again when SSL_CERT_FILE or SSL_CERT_DIR changed
// so the trust store always matches what they say now, with the sessions made under it.
// Callers hold the lock while they make their connection from it.
struct ContextCache {
  std::mutex mutex;
  SSL_CTX* context = nullptr;
  std::string certFile;
  std::string certDir;
  std::map<std::string, std::deque<SSL_SESSION*>> sessions;

  SSL_CTX* Current() {
    const std::string file = EnvValue("SSL_CERT_FILE");
    const std::string dir = EnvValue("SSL_CERT_DIR");
    if (context != nullptr && file == certFile && dir == certDir) return context;
    SSL_CTX* fresh = SSL_CTX_new(TLS_client_method());
    if (fresh == nullptr) return nullptr;
    SSL_CTX_set_min_proto_version(fresh, TLS1_2_VERSION);
    AddSystemTrust(fresh);
    SSL_CTX_set_verify(fresh, SSL_VERIFY_PEER, nullptr);
    // Sessions live in `sessions`, by place, not in OpenSSL's store.
    SSL_CTX_set_session_cache_mode(fresh,
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(fresh, KeepNewSession);
    SSL_CTX_free(context);
    DropSessions();  // trusted under the old store
    context = fresh;
    certFile = file;
    certDir = dir;
    return context;
  }

  // A session to offer at `place`, owned by the caller; null when none. A TLS 1.3 ticket is
  // good for one connection only, so it leaves the cache; older sessions stay for the next.
  SSL_SESSION* Take(const std::string& place) {
    const auto it = sessions.find(place);
    if (it == sessions.end()) return nullptr;
    std::deque<SSL_SESSION*>& kept = it->second;
    while (!kept.empty()) {
      SSL_SESSION* newest = kept.back();
      if (!SSL_SESSION_is_resumable(newest)) {
        kept.pop_back();
        SSL_SESSION_free(newest);
        continue;
      }
      if (SSL_SESSION_get_protocol_version(newest) >= TLS1_3_VERSION) {
        kept.pop_back();
      } else {
        SSL_SESSION_up_ref(newest);
      }
      return newest;
    }
    return nullptr;
  }

  void Keep(const std::string& place, SSL_SESSION* session) {
    if (sessions.size() >= kPlacesKept && sessions.find(place) == sessions.end()) DropSessions();
    std::deque<SSL_SESSION*>& kept = sessions[place];
    kept.push_back(session);
    if (kept.size() > kSessionsPerPlace) {
      SSL_SESSION_free(kept.front());
      kept.pop_front();
    }
  }

  void DropSessions() {
    for (auto& [place, kept] : sessions) {
      for (SSL_SESSION* session : kept) SSL_SESSION_free(session);
    }
    sessions.clear();
  }
};

ContextCache& Contexts() {
  // Never destroyed: OpenSSL's own clean-up at exit may already have run by then.
  static ContextCache* const cache = new ContextCache;
  return *cache;
}

// OpenSSL hands over each session the server gives (after the handshake for TLS 1.2, in
// tickets that follow it for TLS 1.3); the connection's place rides on the SSL object.
int KeepNewSession(SSL* ssl, SSL_SESSION* session) {
  const auto* place = static_cast<const std::string*>(SSL_get_app_data(ssl));
  if (place == nullptr) return 0;
  ContextCache& cache = Contexts();
  std::lock_guard lock(cache.mutex);
  if (SSL_get_SSL_CTX(ssl) != cache.context) return 0;
  cache.Keep(*place, session);
  return 1;  // the cache holds the reference now
}

// ALPN's list: HTTP/2 first, HTTP/1.1 beside it.
constexpr unsigned char kHttp2Offer[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

Text OpenSslReason() {
  const unsigned long code = ERR_peek_last_error();
  if (code == 0) return {};
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? Text(reason) : Text(ERR_error_string(code, nullptr));
}

// Sends whatever OpenSSL has written for the network.
bool FlushOut(BIO* toNetwork, SocketConnection& transport) {
  const std::size_t pending = BIO_ctrl_pending(toNetwork);
  if (pending == 0) return true;
  Bytes bytes(pending);
  const int n = BIO_read(toNetwork, bytes.data(), static_cast<int>(pending));
  if (n <= 0) return false;
  bytes.resize(static_cast<std::size_t>(n));
  return transport.Send(bytes);
}

// Brings one piece from the network to OpenSSL; `received` is its size.
ReceiveOutcome PumpIn(BIO* fromNetwork, SocketConnection& transport, int waitSeconds,
                      std::size_t* received = nullptr) {
  Bytes piece;
  const ReceiveOutcome outcome = transport.Receive(piece, waitSeconds);
  if (outcome == ReceiveOutcome::kData) {
    BIO_write(fromNetwork, piece.data(), static_cast<int>(piece.size()));
  }
  if (received != nullptr) *received = piece.size();
  return outcome;
}

}  // namespace

struct TlsConnection::Session {
  SSL* ssl = nullptr;
  BIO* fromNetwork = nullptr;  // owned by ssl
  BIO* toNetwork = nullptr;    // owned by ssl
  std::string place;           // host:port, where its sessions are kept

  ~Session() { SSL_free(ssl); }
};

TlsConnection::TlsConnection() = default;

TlsConnection::TlsConnection(NetSocket& socket) : m_transport(socket) {}

TlsConnection::~TlsConnection() { Close(); }

bool TlsConnection::IsOpen() const { return m_session != nullptr && m_transport.IsOpen(); }

FetchError TlsConnection::Open(const Url& url) {
  Close();
  m_detail.clear();
  if (const FetchError opened = m_transport.Open(url); opened != FetchError::kNone) return opened;

  auto session = std::make_unique<Session>();
  session->place = url.host + ":" + std::to_string(url.port);
  {
    ContextCache& cache = Contexts();
    std::lock_guard lock(cache.mutex);
    SSL_CTX* context = cache.Current();
    if (context != nullptr) session->ssl = SSL_new(context);
    if (session->ssl != nullptr) {
      if (SSL_SESSION* earlier = cache.Take(session->place); earlier != nullptr) {
        SSL_set_session(session->ssl, earlier);
        SSL_SESSION_free(earlier);
      }
    }
  }
  if (session->ssl == nullptr) {
    m_transport.Close();
    return FetchError::kTlsFailed;
  }
  SSL_set_app_data(session->ssl, &session->place);
  m_http2 = false;
  m_resumed = false;
  if (m_offerHttp2 &&
      SSL_set_alpn_protos(session->ssl, kHttp2Offer, sizeof kHttp2Offer) != 0) {
    m_transport.Close();
    return FetchError::kTlsFailed;
  }
  session->fromNetwork = BIO_new(BIO_s_mem());
  session->toNetwork = BIO_new(BIO_s_mem());
  // An empty input asks for more instead of reading as the end.
  BIO_set_mem_eof_return(session->fromNetwork, -1);
  SSL_set_bio(session->ssl, session->fromNetwork, session->toNetwork);
  SSL_set_connect_state(session->ssl);

  X509_VERIFY_PARAM* param = SSL_get0_param(session->ssl);
  const bool address = sockplat::ParseAddress(url.host) != sockplat::kAddrNone;
  if (address) {
    X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str());
  } else {
    // SNI carries names only, never addresses.
    SSL_set_tlsext_host_name(session->ssl, url.host.c_str());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), url.host.size());
  }

  // The whole handshake gets the connect's bound, and the low-speed rule holds for it as it
  // does for a response head: a peer that passes it on a byte at a time cannot hold us.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(m_transport.ConnectWait());
  SpeedFloor speed = m_speedFloor;
  speed.Start();
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_do_handshake(session->ssl);
    const int error = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(session->ssl, rc);
    // Sent even on failure: the alert tells the server why.
    const bool flushed = FlushOut(session->toNetwork, m_transport);
    if (rc == 1 && flushed) break;
    if (error == SSL_ERROR_WANT_READ && flushed) {
      const auto left = deadline - std::chrono::steady_clock::now();
      FetchError failed = FetchError::kResponseTimedOut;
      if (left > std::chrono::steady_clock::duration::zero()) {
        std::size_t received = 0;
        const ReceiveOutcome outcome =
            PumpIn(session->fromNetwork, m_transport,
                   WaitSecondsFor(std::min(left, speed.Left()), m_transport.ConnectWait()),
                   &received);
        if (outcome == ReceiveOutcome::kData || outcome == ReceiveOutcome::kSilent) {
          if (!speed.TooSlow(received)) continue;
          failed = FetchError::kTooSlow;
        } else {
          failed = FetchError::kNoResponse;
        }
      }
      m_transport.Close();
      return failed;
    }
    const long verified = SSL_get_verify_result(session->ssl);
    m_transport.Close();
    if (verified != X509_V_OK) {
      m_detail = X509_verify_cert_error_string(verified);
      return FetchError::kCertificate;
    }
    if (!flushed) return FetchError::kNoResponse;
    m_detail = OpenSslReason();
    return FetchError::kTlsFailed;
  }
  const unsigned char* chosen = nullptr;
  unsigned int chosenSize = 0;
  SSL_get0_alpn_selected(session->ssl, &chosen, &chosenSize);
  m_http2 = chosenSize == 2 && std::memcmp(chosen, "h2", 2) == 0;
  m_resumed = SSL_session_reused(session->ssl) == 1;
  m_session = std::move(session);
  return FetchError::kNone;
}

bool TlsConnection::Send(const Bytes& data) {
  std::lock_guard lock(m_mutex);
  if (!IsOpen()) return false;
  std::size_t sent = 0;
  while (sent < data.size()) {
    ERR_clear_error();
    std::size_t written = 0;
    if (SSL_write_ex(m_session->ssl, data.data() + sent, data.size() - sent, &written) != 1) {
      return false;
    }
    sent += written;
  }
  return FlushOut(m_session->toNetwork, m_transport);
}

ReceiveOutcome TlsConnection::Receive(Bytes& piece, int waitSeconds) {
  piece.clear();
  if (!IsOpen()) return ReceiveOutcome::kFailed;
  Bytes buffer(16384);
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      ERR_clear_error();
      std::size_t got = 0;
      if (SSL_read_ex(m_session->ssl, buffer.data(), buffer.size(), &got) == 1) {
        buffer.resize(got);
        piece = std::move(buffer);
        return ReceiveOutcome::kData;
      }
      const int error = SSL_get_error(m_session->ssl, 0);
      if (error == SSL_ERROR_ZERO_RETURN) return ReceiveOutcome::kClosed;
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        return ReceiveOutcome::kFailed;
      }
      if (!FlushOut(m_session->toNetwork, m_transport)) return ReceiveOutcome::kFailed;
      if (error == SSL_ERROR_WANT_WRITE) continue;
    }
    // Waited for without the lock: senders go on meanwhile.
    Bytes raw;
    const ReceiveOutcome outcome = m_transport.Receive(raw, waitSeconds);
    // The stream ended without close_notify: only framing of its own can tell whether
    // what came is whole; the connection's end says nothing.
    if (outcome == ReceiveOutcome::kClosed) return ReceiveOutcome::kTruncated;
    if (outcome != ReceiveOutcome::kData) return outcome;
    std::lock_guard lock(m_mutex);
    BIO_write(m_session->fromNetwork, raw.data(), static_cast<int>(raw.size()));
  }
}

void TlsConnection::Close() {
  std::lock_guard lock(m_mutex);
  if (m_session != nullptr && m_transport.IsOpen()) {
    ERR_clear_error();
    SSL_shutdown(m_session->ssl);
    FlushOut(m_session->toNetwork, m_transport);
  }
  m_session.reset();
  if (m_transport.IsOpen()) m_transport.Close();
}

}  // namespace bf
