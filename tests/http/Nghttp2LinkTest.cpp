#include <gtest/gtest.h>

#include <nghttp2/nghttp2.h>

#include <string>

namespace bf {

// The HTTP/2 library as every build links it (statically on Windows, where a missing
// NGHTTP2_STATICLIB leaves unresolved DLL imports and a badly configured build a session
// whose clock is missing): the archive is the one its header describes, and a client
// session opens and writes the connection preface.
TEST(Nghttp2Library, LinkedVersionMatchesHeaderAndAClientSessionWritesThePreface) {
  const nghttp2_info* info = nghttp2_version(0);
  ASSERT_NE(info, nullptr);
  EXPECT_GE(info->version_num, NGHTTP2_VERSION_NUM);
  EXPECT_EQ(std::string(info->proto_str), NGHTTP2_PROTO_VERSION_ID);

  nghttp2_session_callbacks* callbacks = nullptr;
  ASSERT_EQ(nghttp2_session_callbacks_new(&callbacks), 0);
  nghttp2_session* session = nullptr;
  ASSERT_EQ(nghttp2_session_client_new(&session, callbacks, nullptr), 0);
  nghttp2_session_callbacks_del(callbacks);
  EXPECT_EQ(nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0), 0);
  const uint8_t* data = nullptr;
  const auto length = nghttp2_session_mem_send(session, &data);
  ASSERT_GT(length, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), NGHTTP2_CLIENT_MAGIC_LEN),
            NGHTTP2_CLIENT_MAGIC);
  nghttp2_session_del(session);
}

}  // namespace bf
