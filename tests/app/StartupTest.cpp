/*
 * Checks start-up. The program folder becomes the current folder. Books stay beside a writable
 * program folder, or else go to a Downloads folder that is created when chosen. The global socket
 * objects are created, cleared by the end-of-program clean-up only the first time it runs, and
 * destroyed without harm when destroyed twice.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/BookRoot.h"
#include "app/ProgramLifetime.h"
#include "classic/GlobalSockets.h"
#include "tests/support/TempDir.h"

namespace bf {

namespace fs = std::filesystem;

namespace {

TEST(BookRoot, StartUpMakesTheProgramFolderCurrent) {
  // The working folder is restored at the end, so later tests in this process do not run inside a
  // deleted temporary folder.
  const fs::path previous = fs::current_path();
  TempDir programFolder;
  MakeProgramFolderCurrent(programFolder.Path().string());
  EXPECT_EQ(fs::current_path(), programFolder.Path());
  // A folder that is not there is passed over.
  MakeProgramFolderCurrent((programFolder / "missing").string());
  EXPECT_EQ(fs::current_path(), programFolder.Path());
  fs::current_path(previous);
}

TEST(BookRoot, BooksStayBesideAWritableProgramFolder) {
  TempDir programFolder;
  TempDir home;
  EXPECT_TRUE(IsFolderWritable(programFolder.Path().string()));
  // An empty result means the books stay in the program folder, and Downloads is not made.
  EXPECT_EQ(ChooseBookRoot(programFolder.Path().string(), (home / "Downloads").string()), "");
  EXPECT_FALSE(fs::exists(home / "Downloads"));
  EXPECT_TRUE(fs::is_empty(programFolder.Path()));  // the probe is gone
}

TEST(BookRoot, AnUnwritableProgramFolderSendsBooksToTheDownloadFolder) {
  TempDir home;
  const std::string downloads = (home / "Downloads").string();
  // Even root cannot create files in /proc, or below a plain file.
  WriteFileBytes(home / "plain", "x");
  // The two folders fail for different reasons; the first pass creates Downloads, and the second
  // pass finds it already there.
  for (const std::string& folder : {std::string("/proc"), (home / "plain").string()}) {
    EXPECT_FALSE(IsFolderWritable(folder)) << folder;
    EXPECT_EQ(ChooseBookRoot(folder, downloads), downloads) << folder;
    EXPECT_TRUE(fs::is_directory(downloads));
  }
}

TEST(ProgramLifetime, GlobalObjectsComeAndGoAndTheCleanUpRunsOnce) {
  CreateGlobalObjects();
  ASSERT_NE(bf::g_socket, nullptr);
  ASSERT_NE(bf::g_socketLibrary, nullptr);
  RunEndOfProgramCleanUp();
  EXPECT_EQ(bf::g_socket, nullptr);
  EXPECT_EQ(bf::g_socketLibrary, nullptr);

  CreateGlobalObjects();
  // The second clean-up does nothing, so only DestroyGlobalObjects clears the globals, and calling
  // it again is harmless.
  RunEndOfProgramCleanUp();  // the end of the program comes only once
  EXPECT_NE(bf::g_socket, nullptr);
  EXPECT_NE(bf::g_socketLibrary, nullptr);
  DestroyGlobalObjects();
  DestroyGlobalObjects();
  EXPECT_EQ(bf::g_socket, nullptr);
}

}  // namespace

}  // namespace bf
