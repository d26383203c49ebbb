// The reasons people read for a failed file: each cause its own words.

#include <gtest/gtest.h>

#include <set>

#include "fetch/Texts.h"
#include "tests/support/ScopedTextLanguage.h"

namespace bf {

TEST(FetchErrorTextTest, EachCauseIsToldApartAndAStatusNamesItsCode) {
  const FetchError causes[] = {
      FetchError::kConnectTimedOut, FetchError::kConnectRefused,   FetchError::kNameNotFound,
      FetchError::kCertificate,     FetchError::kTooManyRedirects, FetchError::kTooLarge,
      FetchError::kBodyTimedOut,    FetchError::kDiskFull,         FetchError::kCannotWrite,
      FetchError::kNameTooLong,     FetchError::kHostNotAnswering, FetchError::kHttpStatus,
      FetchError::kBodyCutShort,    FetchError::kHostSilent,
  };
  std::set<Text> seen;
  for (const FetchError cause : causes) {
    EXPECT_TRUE(seen.insert(texts::FetchErrorText(cause)).second) << FetchErrorName(cause);
  }
  EXPECT_EQ(texts::FetchErrorText(FetchError::kConnectTimedOut), "服务器在 15 秒内没有响应");
  EXPECT_EQ(texts::FetchErrorText(FetchError::kHostNotAnswering), "无法连接服务器，不再向它请求");
  EXPECT_EQ(texts::FetchErrorText(FetchError::kHttpStatus, "", 404),
            "服务器没有提供这个文件（404）");
  EXPECT_EQ(texts::FetchErrorText(FetchError::kDiskFull), "磁盘空间不足");
}

// A wait that went unanswered is told as long as it really was: a file's attempts in all, or
// a host's failed attempts from the first until it was given up.
TEST(FetchErrorTextTest, UnansweredWaitsNameTheirSeconds) {
  const struct {
    FetchError error;
    int seconds;
    const char* text;
  } cases[] = {
      {FetchError::kResponseTimedOut, 60, "服务器在 60 秒内没有响应"},
      {FetchError::kConnectTimedOut, 0, "服务器在 15 秒内没有响应"},
      {FetchError::kHostSilent, 31, "服务器在 31 秒内没有响应，不再向它请求"},
      {FetchError::kHostNotAnswering, 4, "无法连接服务器（4 秒内一再失败），不再向它请求"},
      {FetchError::kBodyCutShort, 9, "文件没有完整收到"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts::FetchErrorText(c.error, "", 0, c.seconds), c.text) << FetchErrorName(c.error);
  }
}

// What a server or a page list put in a text is shown, never acted on.
TEST(FetchErrorTextTest, ServerDetailsAndNamesAreShownEscaped) {
  EXPECT_EQ(texts::FetchErrorText(FetchError::kCertificate,
                                  "CN=\x1b]0;x\x07"
                                  "evil"),
            "证书无法验证：CN=\\x1b]0;x\\x07evil");
  EXPECT_EQ(texts::FetchErrorText(FetchError::kTlsFailed, "alert \xE2\x80\xAEx", 0),
            "安全连接失败：alert \\u202ex");
  EXPECT_EQ(texts::UnfinishedMessage(2, {{"pages/\x1b[2J.jpg", "r\r"}}, "/b"),
            "共 2 个文件，其中 1 个没有下载成功：\npages/\\x1b[2J.jpg（r\\x0d）\n书籍目录：/b");
}

// Each text has its own English words: there, plain ASCII and not the Chinese ones.
TEST(TextLanguageTest, EveryPhraseHasEnglishWordsOfItsOwn) {
  const std::vector<Phrase> phrases = texts::EveryPhrase();
  for (const Phrase& phrase : phrases) {
    const std::string zh = phrase.zh, en = phrase.en;
    EXPECT_FALSE(zh.empty()) << en;
    EXPECT_FALSE(en.empty()) << zh;
    EXPECT_NE(en, zh);
    for (const char c : en) {
      EXPECT_TRUE(static_cast<unsigned char>(c) < 0x80) << "not ASCII: " << en;
    }
  }
  std::set<std::string> chinese;
  for (const Phrase& phrase : phrases) chinese.insert(phrase.zh);
  EXPECT_TRUE(chinese.count("完成") && chinese.count("下载失败") && chinese.count("此书没有页面"));
}

// What is said of a page smaller than its image and of a server that asked to slow down, in
// both languages; a pace in at most three figures.
TEST(TextLanguageTest, SizesAndPacesAreSaidInEachLanguage) {
  EXPECT_EQ(texts::ServerCappedText(1024, 1448, 4096, 5793),
            "服务器只提供 1024×1448，原图 4096×5793");
  EXPECT_EQ(texts::PaceLoweredText(0.4), "服务器要求放慢，现在每秒 0.4 个请求");
  EXPECT_EQ(texts::PaceLoweredText(0.8 / 64), "服务器要求放慢，现在每秒 0.0125 个请求");
  const ScopedTextLanguage english(Language::kEnglish);
  EXPECT_EQ(texts::ServerCappedText(1024, 1448, 4096, 5793),
            "the server gives only 1024x1448; the image is 4096x5793");
  EXPECT_EQ(texts::PaceLoweredText(0.05),
            "The server asked to slow down: now 0.05 requests a second");
}

// Texts made of pieces put the values where English wants them, with ASCII brackets.
TEST(TextLanguageTest, EnglishTextsAreMadeInEnglishOrder) {
  const ScopedTextLanguage english(Language::kEnglish);
  EXPECT_EQ(texts::FetchErrorText(FetchError::kConnectTimedOut),
            "No response from the server within 15 seconds");
  EXPECT_EQ(texts::FetchErrorText(FetchError::kHttpStatus, "", 404),
            "The server did not provide this file (404)");
  EXPECT_EQ(texts::FetchErrorText(FetchError::kHostNotAnswering, "", 0, 4),
            "Could not connect to the server (failed repeatedly for 4 s); giving up on it");
  EXPECT_EQ(texts::UnfinishedMessage(7, {{"pages/\x1b.jpg", "File too large"}}, "/b"),
            "Of 7 files, 1 failed:\npages/\\x1b.jpg (File too large)\nBook folder: /b");
  EXPECT_EQ(texts::ProgressText({3, 0, 40, 2500000}), "3 of 40 pages  2.4 MB");
  EXPECT_EQ(texts::AddressProblemText(AddressProblem::kBookFolderNotPlain, ".."),
            "The book folder name \"..\" made from the address is not a plain folder name.");
  EXPECT_EQ(Text(texts::kStartButton), "Start");
}

// Sizes in the unit that keeps them readable (never "0.0 MB" for a small book), times as a
// clock, and progress that counts failed pages apart from arrived ones, in both languages.
TEST(TextLanguageTest, SizesTimesAndCountsReadAsPeopleWriteThem) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } sizes[] = {
      {0, "0 B"},          {1023, "1023 B"},      {1024, "1.0 KB"},       {34900, "34.1 KB"},
      {1048575, "1.0 MB"}, {12897485, "12.3 MB"}, {5368709120, "5.00 GB"}};
  for (const auto& c : sizes) EXPECT_EQ(texts::SizeText(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(texts::DurationText(3.24), "3.2 秒");
  EXPECT_EQ(texts::DurationText(83), "1:23");
  EXPECT_EQ(texts::DurationText(3723), "1:02:03");

  FetchProgress progress;
  progress.pagesDone = 182;
  progress.pagesFailed = 2;
  progress.pages = 200;
  progress.bytes = 1258291;  // 1.2 MB
  progress.seconds = 10;
  progress.pageSeconds = 91;
  FetchTally tally;
  tally.filesListed = 207;
  tally.pages = 200;
  tally.pagesArrived = 198;
  tally.bytes = 12897485;
  tally.seconds = 83;
  FetchTally current;
  current.filesListed = current.filesUnchanged = 207;
  const struct {
    Language language;
    const char* progress;
    const char* start;
    const char* tally;
    const char* unchanged;
    const char* fetched;
  } cases[] = {
      {Language::kChinese, "180 / 200 页，2 页失败  1.2 MB  122.9 KB/s  剩余 0:09",
       "0 / 200 页  0 B", "198 / 200 页，2 页失败，12.3 MB，用时 1:23", "207 个文件均未改变",
       "已下载：190 / 207 个文件"},
      {Language::kEnglish, "180 of 200 pages, 2 failed  1.2 MB  122.9 KB/s  ETA 0:09",
       "0 of 200 pages  0 B", "198 of 200 pages, 2 failed, 12.3 MB in 1:23",
       "all 207 files up to date", "Downloaded: 190 / 207 files"},
  };
  for (const auto& c : cases) {
    const ScopedTextLanguage language(c.language);
    EXPECT_EQ(texts::ProgressText(progress), c.progress);
    EXPECT_EQ(texts::ProgressText({0, 0, 200, 0, 0.2, 0}), c.start);
    EXPECT_EQ(texts::TallyText(tally, 205), c.tally);
    EXPECT_EQ(texts::TallyText(current, 207), c.unchanged);
    EXPECT_EQ(texts::FilesFetchedText(207, current), c.unchanged);
    EXPECT_EQ(texts::FilesFetchedText(190, tally), c.fetched);
  }
}

}  // namespace bf
