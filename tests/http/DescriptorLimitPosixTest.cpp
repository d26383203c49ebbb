// A process that has as many files open as it may: a fetch says so, and never blames the
// book folder (or the network) for it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "http/FetchErrorTable.h"
#include "http/FileFetch.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

namespace bf {

namespace {

namespace fs = std::filesystem;

// Takes every descriptor the process may still open but `spare`, for as long as it lives,
// under a limit of its own so that the count stays small.
class DescriptorsTaken {
 public:
  explicit DescriptorsTaken(int spare) {
    getrlimit(RLIMIT_NOFILE, &m_saved);
    int highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit lowered = m_saved;
    lowered.rlim_cur = static_cast<rlim_t>(highest + 64);
    setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) m_taken.push_back(fd);
    for (int i = 0; i < spare && !m_taken.empty(); ++i) {
      ::close(m_taken.back());
      m_taken.pop_back();
    }
  }
  ~DescriptorsTaken() {
    for (const int fd : m_taken) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &m_saved);
  }
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

 private:
  rlimit m_saved{};
  std::vector<int> m_taken;
};

}  // namespace

TEST(DescriptorLimit, RunningOutOfDescriptorsIsNamedForWhatItIs) {
  TempDir served;
  WriteFileBytes(served / "p.jpg", std::string(5000, 'x'));
  // A server of its own process: its descriptors are not ours.
  NginxServer server(served.Path());
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  TempDir book;
  FreshConnectionSource source;
  FileRequest options;
  options.localPath = (book / "p.jpg").string();
  RequestSettings settings;
  settings.retry.pause = [](std::chrono::milliseconds) {};
  // Once whole first: the sanitizers look at each kind of object once, and need descriptors
  // of their own for it.
  options.url = server.BaseUrl() + "p.jpg";
  ASSERT_TRUE(FetchFile(source, options, settings).Ok());
  fs::remove(book / "p.jpg");
  struct Case {
    const char* what;
    int spare;  // descriptors left: none for the socket, one for the socket and none for the file
    FetchError error;
  };
  for (const Case& c : {Case{"no socket", 0, FetchError::kOutOfDescriptors},
                        Case{"no file", 1, FetchError::kFileOutOfDescriptors}}) {
    SCOPED_TRACE(c.what);
    FileResult result;
    {
      DescriptorsTaken taken(c.spare);
      options.url = server.BaseUrl() + "p.jpg";
      result = FetchFile(source, options, settings);
    }
    EXPECT_EQ(result.error, c.error) << FetchErrorName(result.error);
    EXPECT_STRNE(FetchErrorInfo(result.error).text.zh,
                 FetchErrorInfo(FetchError::kCannotWrite).text.zh);
    EXPECT_FALSE(fs::exists(book / "p.jpg"));
  }
}

}  // namespace bf
