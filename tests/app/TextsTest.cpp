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

}  // namespace bf
