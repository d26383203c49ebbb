#include <gtest/gtest.h>

#include <nghttp2/nghttp2.h>

#include <string>

namespace bf {

// The HTTP/2 library is linked in every build (statically on Windows, where a missing
// NGHTTP2_STATICLIB would leave the call an unresolved DLL import): the archive linked is the
// one whose header was compiled against, and it speaks h2.
TEST(Nghttp2Library, LinkedVersionMatchesHeaderAndSpeaksH2) {
  const nghttp2_info* info = nghttp2_version(0);
  ASSERT_NE(info, nullptr);
  EXPECT_GE(info->version_num, NGHTTP2_VERSION_NUM);
  EXPECT_EQ(std::string(info->proto_str), NGHTTP2_PROTO_VERSION_ID);
}

}  // namespace bf
