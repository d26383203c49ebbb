// The reasons people read for a failed file: each cause its own words.

#include <gtest/gtest.h>

#include <set>

#include "app/Texts.h"

namespace bf {

TEST(FetchErrorTextTest, EachCauseIsToldApartAndAStatusNamesItsCode) {
  const FetchError causes[] = {
      FetchError::kConnectTimedOut, FetchError::kConnectRefused,   FetchError::kNameNotFound,
      FetchError::kCertificate,     FetchError::kTooManyRedirects, FetchError::kTooLarge,
      FetchError::kBodyTimedOut,    FetchError::kDiskFull,         FetchError::kCannotWrite,
      FetchError::kNameTooLong,     FetchError::kHostNotAnswering, FetchError::kHttpStatus,
      FetchError::kBodyCutShort,
  };
  std::set<Text> seen;
  for (const FetchError cause : causes) {
    EXPECT_TRUE(seen.insert(texts::FetchErrorText(cause)).second) << FetchErrorName(cause);
  }
  EXPECT_EQ(texts::FetchErrorText(FetchError::kConnectTimedOut), "服务器在 15 秒内没有响应");
  EXPECT_EQ(texts::FetchErrorText(FetchError::kHostNotAnswering), "服务器无响应");
  EXPECT_EQ(texts::FetchErrorText(FetchError::kHttpStatus, "", 404),
            "服务器没有提供这个文件（404）");
  EXPECT_EQ(texts::FetchErrorText(FetchError::kDiskFull), "磁盘空间不足");
}

// What a server or a page list put in a text is shown, never acted on.
TEST(FetchErrorTextTest, ServerDetailsAndNamesAreShownEscaped) {
  EXPECT_EQ(texts::FetchErrorText(FetchError::kCertificate, "CN=\x1b]0;x\x07" "evil"),
            "证书无法验证：CN=\\x1b]0;x\\x07evil");
  EXPECT_EQ(texts::FetchErrorText(FetchError::kTlsFailed, "alert \xE2\x80\xAEx", 0),
            "安全连接失败：alert \\u202ex");
  EXPECT_EQ(texts::UnfinishedMessage(2, {{"pages/\x1b[2J.jpg", "r\r"}}, "/b"),
            "共 2 个文件，其中 1 个没有下载成功：\npages/\\x1b[2J.jpg（r\\x0d）\n书籍目录：/b");
}

}  // namespace bf
