#include "http/TlsConnection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdlib>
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

// One client context for the process, made again when SSL_CERT_FILE or SSL_CERT_DIR changed
// so the trust store always matches what they say now. Callers hold the lock while they make
// their session from it.
struct ContextCache {
  std::mutex mutex;
  SSL_CTX* context = nullptr;
  std::string certFile;
  std::string certDir;

  SSL_CTX* Current() {
    const std::string file = EnvValue("SSL_CERT_FILE");
    const std::string dir = EnvValue("SSL_CERT_DIR");
    if (context != nullptr && file == certFile && dir == certDir) return context;
    SSL_CTX* fresh = SSL_CTX_new(TLS_client_method());
    if (fresh == nullptr) return nullptr;
    SSL_CTX_set_min_proto_version(fresh, TLS1_2_VERSION);
    AddSystemTrust(fresh);
    SSL_CTX_set_verify(fresh, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_free(context);
    context = fresh;
    certFile = file;
    certDir = dir;
    return context;
  }
};

ContextCache& Contexts() {
  static ContextCache cache;
  return cache;
}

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
  {
    ContextCache& cache = Contexts();
    std::lock_guard lock(cache.mutex);
    SSL_CTX* context = cache.Current();
    if (context != nullptr) session->ssl = SSL_new(context);
  }
  if (session->ssl == nullptr) {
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
  m_session = std::move(session);
  return FetchError::kNone;
}

bool TlsConnection::Send(const Bytes& data) {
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
    ERR_clear_error();
    std::size_t got = 0;
    if (SSL_read_ex(m_session->ssl, buffer.data(), buffer.size(), &got) == 1) {
      buffer.resize(got);
      piece = std::move(buffer);
      return ReceiveOutcome::kData;
    }
    switch (SSL_get_error(m_session->ssl, 0)) {
      case SSL_ERROR_ZERO_RETURN:
        return ReceiveOutcome::kClosed;
      case SSL_ERROR_WANT_READ: {
        if (!FlushOut(m_session->toNetwork, m_transport)) return ReceiveOutcome::kFailed;
        const ReceiveOutcome outcome = PumpIn(m_session->fromNetwork, m_transport, waitSeconds);
        // The stream ended without close_notify: only framing of its own can tell whether
        // what came is whole; the connection's end says nothing.
        if (outcome == ReceiveOutcome::kClosed) return ReceiveOutcome::kTruncated;
        if (outcome != ReceiveOutcome::kData) return outcome;
        break;
      }
      case SSL_ERROR_WANT_WRITE:
        if (!FlushOut(m_session->toNetwork, m_transport)) return ReceiveOutcome::kFailed;
        break;
      default:
        return ReceiveOutcome::kFailed;
    }
  }
}

void TlsConnection::Close() {
  if (m_session != nullptr && m_transport.IsOpen()) {
    ERR_clear_error();
    SSL_shutdown(m_session->ssl);
    FlushOut(m_session->toNetwork, m_transport);
  }
  m_session.reset();
  if (m_transport.IsOpen()) m_transport.Close();
}

}  // namespace bf
