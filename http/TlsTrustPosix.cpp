#include <openssl/ssl.h>

#include "http/TlsTrust.h"

namespace bf {

// OpenSSL's default paths are the system's bundle, overridden by SSL_CERT_FILE/SSL_CERT_DIR.
void AddSystemTrust(SSL_CTX* context) { SSL_CTX_set_default_verify_paths(context); }

}  // namespace bf
