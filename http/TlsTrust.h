#pragma once
// Where a TLS client context gets the certificates it trusts: the system's own store. Each OS
// has its own implementation file, picked by CMake.

#include <openssl/types.h>

namespace bf {

// Loads the system's trusted roots into `context`; SSL_CERT_FILE and SSL_CERT_DIR add to them.
void AddSystemTrust(SSL_CTX* context);

}  // namespace bf
