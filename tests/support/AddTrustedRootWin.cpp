// add_root.exe add|remove CERT.der: puts a test CA into the current user's ROOT store, or takes
// it out again, so a test can show that HTTPS trusts what Windows trusts.

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "add") != 0 && std::strcmp(argv[1], "remove") != 0)) {
    std::fprintf(stderr, "usage: add_root add|remove CERT.der\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<BYTE> der((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  const CERT_CONTEXT* cert =
      ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (cert == nullptr) {
    std::fprintf(stderr, "add_root: %s is no DER certificate\n", argv[2]);
    return 1;
  }
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  bool done = false;
  if (store != nullptr && std::strcmp(argv[1], "add") == 0) {
    done = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                              static_cast<DWORD>(der.size()),
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE;
  } else if (store != nullptr) {
    const CERT_CONTEXT* found = ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                             CERT_FIND_EXISTING, cert, nullptr);
    // Deleting frees the found context too.
    done = found != nullptr && ::CertDeleteCertificateFromStore(found) != FALSE;
  }
  if (!done) std::fprintf(stderr, "add_root %s: failed (error %lu)\n", argv[1], ::GetLastError());
  ::CertFreeCertificateContext(cert);
  if (store != nullptr) ::CertCloseStore(store, 0);
  return done ? 0 : 1;
}
