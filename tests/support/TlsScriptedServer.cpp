/*
 * Runs ScriptedServer scripts behind TLS: each accepted connection gets a slot in m_requests and a
 * task running Serve. Serve drives an OpenSSL server session over memory buffers through Link, so
 * every socket wait also watches the stop signal. It does the handshake first, which can be
 * dripped a byte at a time, then reads the decrypted request header, stores it and passes it to
 * the handler. Sends are encrypted, a Close can add close_notify before the FIN, and afterwards
 * the connection only waits for the client's close or the stop.
 */
#include "tests/support/TlsScriptedServer.h"

#include <openssl/ssl.h>

#include <stdexcept>

#include "tests/support/TestSockets.h"

namespace bf {

using testsockets::Woken;

struct TlsScriptedServer::Context {
  // Loads the certificate chain and PEM key into one context shared by all connections; on failure
  // it frees the context and throws, so construction fails.
  explicit Context(const Options& options) : ctx(SSL_CTX_new(TLS_server_method())) {
    if (ctx == nullptr ||
        SSL_CTX_use_certificate_chain_file(ctx, options.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, options.key.c_str(), SSL_FILETYPE_PEM) != 1) {
      SSL_CTX_free(ctx);
      throw std::runtime_error("TLS scripted server: cannot load the certificate");
    }
  }
  ~Context() { SSL_CTX_free(ctx); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  SSL_CTX* ctx;
};

namespace {

// One connection's secure layer over memory buffers, moved over the socket by hand so that
// every wait also watches the stop signal.
class Link {
 public:
  Link(SSL_CTX* ctx, sockplat::Handle socket, sockplat::Handle stop)
      : m_ssl(SSL_new(ctx)), m_socket(socket), m_stop(stop) {
    m_in = BIO_new(BIO_s_mem());
    m_out = BIO_new(BIO_s_mem());
    // With -1, an empty input buffer reads as "try again" instead of end of data, so OpenSSL
    // reports SSL_ERROR_WANT_READ and Serve pumps in more bytes.
    BIO_set_mem_eof_return(m_in, -1);
    // From here m_ssl owns both buffers, and SSL_free releases them with it.
    SSL_set_bio(m_ssl, m_in, m_out);
    SSL_set_accept_state(m_ssl);
  }
  ~Link() { SSL_free(m_ssl); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  SSL* Ssl() const { return m_ssl; }

  // Sends what OpenSSL wrote, in one go or a byte every `drip`.
  bool Flush(std::chrono::milliseconds drip = std::chrono::milliseconds(0)) {
    const std::size_t pending = BIO_ctrl_pending(m_out);
    if (pending == 0) return true;
    std::string bytes(pending, '\0');
    const int n = BIO_read(m_out, bytes.data(), static_cast<int>(pending));
    if (n <= 0) return false;
    bytes.resize(static_cast<std::size_t>(n));
    // With a drip, each byte goes out alone followed by a wait of `drip`, so a 2000-byte flight at
    // 1 ms takes at least 2 s; a stop ends it early with false.
    if (drip.count() == 0) return SendAll(bytes);
    for (char c : bytes) {
      if (!SendAll(std::string(1, c))) return false;
      if (testsockets::WaitStop(m_stop, static_cast<int>(drip.count())) == Woken::kStop) {
        return false;
      }
    }
    return true;
  }

  // Brings what the client sent to OpenSSL; false once it closed or the server stops.
  bool Pump() {
    const Woken woken = testsockets::Wait(m_socket, false, m_stop, -1);
    if (woken != Woken::kReady) return false;
    std::uint8_t buffer[16384];
    const int n = sockplat::Recv(m_socket, buffer, sizeof buffer);
    if (n > 0) {
      BIO_write(m_in, buffer, n);
      return true;
    }
    // A would-block after a ready wait is not an end; zero bytes or another error is.
    return n < 0 &&
           sockplat::GetLastError() == sockplat::Code(sockplat::SocketError::kWouldBlock);
  }

  bool SendAll(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const int n =
          sockplat::Send(m_socket, reinterpret_cast<const std::uint8_t*>(bytes.data()) + sent,
                         static_cast<int>(bytes.size() - sent));
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 &&
          sockplat::GetLastError() == sockplat::Code(sockplat::SocketError::kWouldBlock) &&
          testsockets::Wait(m_socket, true, m_stop, -1) == Woken::kReady) {
        continue;
      }
      return false;
    }
    return true;
  }

 private:
  SSL* m_ssl;
  BIO* m_in = nullptr;   // owned by m_ssl
  BIO* m_out = nullptr;  // owned by m_ssl
  sockplat::Handle m_socket;
  sockplat::Handle m_stop;
};

}  // namespace

TlsScriptedServer::TlsScriptedServer(ScriptedServer::Script script, Options options)
    : TlsScriptedServer([script = std::move(script)](const std::string&) { return script; },
                        std::move(options)) {}

TlsScriptedServer::TlsScriptedServer(ScriptedServer::Handler handler, Options options)
    : m_handler(std::move(handler)),
      m_options(std::move(options)),
      m_context(std::make_unique<Context>(m_options)),
      m_listener("TLS scripted server", [this](Handle connection) -> std::function<void()> {
        std::lock_guard lock(m_mutex);
        const int index = static_cast<int>(m_requests.size());
        m_requests.emplace_back();
        return [this, connection, index] { Serve(connection, index); };
      }) {}

TlsScriptedServer::~TlsScriptedServer() = default;

std::string TlsScriptedServer::BaseUrl() const {
  return "https://127.0.0.1:" + std::to_string(m_listener.Port()) + "/";
}

int TlsScriptedServer::Connections() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_requests.size());
}

std::string TlsScriptedServer::Request(int index) const {
  std::lock_guard lock(m_mutex);
  // Empty for an index out of range and for a connection whose handshake or header never
  // completed.
  if (index < 0 || index >= static_cast<int>(m_requests.size())) return {};
  return m_requests[static_cast<std::size_t>(index)];
}

void TlsScriptedServer::Serve(Handle connection, int index) {
  Link link(m_context->ctx, connection, m_listener.StopSignal());
  bool open = true;
  // The handshake, its answer dripped when asked.
  for (;;) {
    const int rc = SSL_do_handshake(link.Ssl());
    // Flushed after every call, success included, because the call that completes the handshake
    // also writes its last flight.
    const bool flushed = link.Flush(m_options.handshakeDrip);
    if (rc == 1 && flushed) break;
    // Anything but a need for more input, or a failed send or pump, ends the connection.
    if (!flushed || SSL_get_error(link.Ssl(), rc) != SSL_ERROR_WANT_READ || !link.Pump()) {
      open = false;
      break;
    }
  }
  // The request header.
  std::string request;
  // The stored request is made of whole reads, so it may reach past the empty line into what
  // followed.
  while (open && request.find("\r\n\r\n") == std::string::npos) {
    char buffer[4096];
    std::size_t got = 0;
    if (SSL_read_ex(link.Ssl(), buffer, sizeof buffer, &got) == 1) {
      request.append(buffer, got);
      continue;
    }
    // Reading may queue records to send, so they are flushed before waiting for more input.
    open = SSL_get_error(link.Ssl(), 0) == SSL_ERROR_WANT_READ && link.Flush() && link.Pump();
  }
  if (open) {
    {
      std::lock_guard lock(m_mutex);
      m_requests[static_cast<std::size_t>(index)] = request;
    }
    for (const ScriptedServer::Step& step : m_handler(request)) {
      if (!open) break;
      switch (step.kind) {
        case ScriptedServer::Step::Kind::kSend: {
          std::size_t written = 0;
          // An empty Send writes nothing and leaves the connection open.
          open = step.bytes.empty() || (SSL_write_ex(link.Ssl(), step.bytes.data(),
                                                     step.bytes.size(), &written) == 1 &&
                                        link.Flush());
          break;
        }
        case ScriptedServer::Step::Kind::kPause:
          open = testsockets::WaitStop(m_listener.StopSignal(),
                                       static_cast<int>(step.pause.count())) != Woken::kStop;
          break;
        case ScriptedServer::Step::Kind::kClose:
          if (m_options.closeNotify) {
            // Only sends the close_notify alert; the FIN follows without waiting for the client's
            // reply.
            SSL_shutdown(link.Ssl());
            link.Flush();
          }
          testsockets::ShutdownSend(connection);
          break;
        case ScriptedServer::Step::Kind::kReset:
          testsockets::CloseWithReset(connection);
          return;
      }
    }
  }
  // Until the client closes or the server stops.
  while (open && link.Pump()) {
  }
  sockplat::CloseSocket(connection);
}

}  // namespace bf
