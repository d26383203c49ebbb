#include "http/LibraryVersions.h"

#include <idn2.h>
#include <nghttp2/nghttp2.h>
#include <openssl/crypto.h>
#include <zlib.h>

namespace bf {

Text HttpLibraryVersions() {
  // OpenSSL's text reads "OpenSSL 3.0.11 19 Sep 2023": the name and number are enough.
  Text openssl = OpenSSL_version(OPENSSL_VERSION);
  if (const std::size_t second = openssl.find(' ', openssl.find(' ') + 1); second != Text::npos) {
    openssl.resize(second);
  }
  return openssl + ", nghttp2 " + nghttp2_version(0)->version_str + ", zlib " + zlibVersion() +
         ", libidn2 " + idn2_check_version(nullptr);
}

}  // namespace bf
