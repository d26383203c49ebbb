// The engine cases that need POSIX: a small mounted disk, and nginx.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/FileJob.h"
#include "engine/ValidatorStore.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/NginxServer.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"

namespace bf {

namespace fs = std::filesystem;

namespace {

// The small disk holds 64 KiB and each body is 40000 bytes, so the first file fits and the second
// cannot; the engine must then stop the batch instead of asking for the remaining files.
TEST(EngineTest, AFullDiskStopsTheBatchAndSaysSo) {
  TempDir folder;
  const fs::path diskFolder = folder / "disk";
  fs::create_directories(diskFolder);
  SmallDisk disk(diskFolder.string(), 64 * 1024);
  // Mounting a tmpfs can be refused where the test lacks the rights, so the case is skipped rather
  // than failed.
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here: " << disk.Why();
  const std::string body(40000, 'b');
  ScriptedServer server(
      ScriptedServer::Script{ScriptedServer::Send(Answer(body)), ScriptedServer::Close()});
  RequestSettings requests;
  // With no retries the failing file costs exactly one request, which keeps the connection count
  // below exact.
  requests.retry.maxRetries = 0;
  Engine engine(1, nullptr, requests);
  std::vector<FileJob> jobs;
  for (int i = 0; i < 4; ++i) {
    const Text name = "f" + std::to_string(i);
    jobs.push_back({server.BaseUrl() + name, name, (diskFolder / name).string()});
  }
  // An empty optional marks a job that never reported, which tells the two files never started
  // apart from ones that failed.
  std::vector<std::optional<FileResult>> outcomes(jobs.size());
  Engine::Callbacks callbacks;
  callbacks.onDone = [&](std::size_t index, const FileResult& outcome) {
    outcomes[index] = outcome;
  };
  engine.Start(std::move(jobs), std::move(callbacks));
  engine.Join();
  ASSERT_TRUE(outcomes[0] && outcomes[1]);
  EXPECT_TRUE(outcomes[0]->Ok());
  EXPECT_EQ(outcomes[1]->error, FetchError::kDiskFull) << FetchErrorName(outcomes[1]->error);
  EXPECT_FALSE(outcomes[2] || outcomes[3]);  // never asked for
  EXPECT_TRUE(engine.DiskFull());
  // One connection each for the file that fitted and the one that filled the disk; none for the
  // two never asked for.
  EXPECT_EQ(server.Connections(), 2);
}

// A book's worth of files from nginx, fetched in parallel, then fetched again.
class EngineNginxTest : public ::testing::Test {
 protected:
  // The fixed seed gives the same bodies on every run; sizes follow 1000 + (i * 7919) % 90000, so
  // i = 1 gives 8919 bytes and i = 20 gives 1000 + 158380 % 90000 = 69380.
  void SetUp() override {
    std::mt19937 random(3);
    for (int i = 0; i < 60; ++i) {
      const std::string name = "pages/" + std::to_string(i) + ".jpg";
      std::string body(static_cast<std::size_t>(1000 + (i * 7919) % 90000), '\0');
      for (char& c : body) c = static_cast<char>(random());
      fs::create_directories((m_served / name).parent_path());
      WriteFileBytes(m_served / name, body);
      m_names.push_back(name);
    }
    fs::create_directories(m_book / "pages");
  }

  // Each job uses the served name both in its address and as its stored name, the same key the
  // validator store is later told to forget.
  std::vector<FileJob> Jobs(const NginxServer& server) const {
    std::vector<FileJob> jobs;
    for (const std::string& name : m_names) {
      jobs.push_back({server.BaseUrl() + name, name, (m_book / name).string()});
    }
    return jobs;
  }

  TempDir m_served;
  TempDir m_book;
  std::vector<std::string> m_names;
};

TEST_F(EngineNginxTest, ParallelFetchIsByteIdenticalAndARerunTransfersNoBody) {
  NginxServer server(m_served.Path());
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const RequestSettings requests;
  {
    ValidatorStore validators(m_book.Path().string());
    Engine engine(6, &validators, requests);
    // Sockets are counted meanwhile: never more than the connections allowed, plus one.
    const int before = OpenSocketCount();
    std::atomic<bool> running{true};
    std::atomic<int> most{0};
    std::thread watch([&] {
      while (running) {
        most = std::max(most.load(), OpenSocketCount() - before);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const BatchResult result = RunBatch(engine, Jobs(server));
    running = false;
    watch.join();
    EXPECT_LE(most, 7);
    EXPECT_GT(most, 1);  // and the fetch was parallel
    for (std::size_t i = 0; i < m_names.size(); ++i) {
      EXPECT_TRUE(result.outcomes[i].Ok()) << m_names[i];
      EXPECT_FALSE(result.outcomes[i].notModified);
      EXPECT_EQ(ReadFileBytes(m_book / m_names[i]), ReadFileBytes(m_served / m_names[i]));
    }
    // Saving writes the validators to the book folder, where the second store, built over the same
    // folder, reads them for the rerun.
    EXPECT_TRUE(validators.Save());
  }
  // A rerun over the complete book: every file is current, no body byte comes.
  ValidatorStore validators(m_book.Path().string());
  Engine engine(6, &validators, requests);
  const BatchResult rerun = RunBatch(engine, Jobs(server));
  for (std::size_t i = 0; i < m_names.size(); ++i) {
    EXPECT_TRUE(rerun.outcomes[i].Ok()) << m_names[i];
    EXPECT_TRUE(rerun.outcomes[i].notModified) << m_names[i];
    EXPECT_EQ(rerun.outcomes[i].status, 304);
  }
  // Zero bytes means every answer was a body-less 304.
  EXPECT_EQ(rerun.bytes, 0);

  // A file changed on the server comes again, whole; so does one without a state entry.
  WriteFileBytes(m_served / m_names[0], "changed");
  // Moving the modification time an hour forward makes sure the stored validator no longer matches
  // the rewritten file.
  fs::last_write_time(m_served / m_names[0],
                      fs::last_write_time(m_served / m_names[0]) + std::chrono::hours(1));
  // With its entry forgotten the second file is asked for without a condition and so arrives whole
  // though unchanged.
  validators.Forget(m_names[1]);
  Engine again(6, &validators, requests);
  const BatchResult third = RunBatch(again, Jobs(server));
  EXPECT_FALSE(third.outcomes[0].notModified);
  EXPECT_EQ(ReadFileText(m_book / m_names[0]), "changed");
  EXPECT_FALSE(third.outcomes[1].notModified);
  EXPECT_TRUE(third.outcomes[2].notModified);
}

}  // namespace

}  // namespace bf
