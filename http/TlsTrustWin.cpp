// Windows keeps its trusted roots in the certificate store, not in files OpenSSL knows of:
// each one is copied into the context's X509_STORE.

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "http/TlsTrust.h"
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

namespace bf {
namespace {

void CopyStore(const wchar_t* name, X509_STORE* into) {
  HCERTSTORE store = ::CertOpenSystemStoreW(0, name);
  if (store == nullptr) return;
  const CERT_CONTEXT* cert = nullptr;
  while ((cert = ::CertEnumCertificatesInStore(store, cert)) != nullptr) {
    if (cert->dwCertEncodingType != X509_ASN_ENCODING) continue;
    const unsigned char* der = cert->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (x509 == nullptr) continue;
    // A certificate already there (the same root in two stores) fails harmlessly.
    X509_STORE_add_cert(into, x509);
    X509_free(x509);
  }
  ::CertCloseStore(store, 0);
}

}  // namespace

void AddSystemTrust(SSL_CTX* context) {
  // Still honours SSL_CERT_FILE/SSL_CERT_DIR; OpenSSL's compiled-in folders hold nothing here.
  SSL_CTX_set_default_verify_paths(context);
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  CopyStore(L"ROOT", store);
  // Intermediates only help build a chain; it must still end at a root from ROOT.
  CopyStore(L"CA", store);
}

}  // namespace bf
