// The spacing of requests to each host: the schedule's arithmetic on a clock of the test's
// own, then the engine's requests as a server sees them arrive.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/RequestPacer.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

namespace bf {

namespace {

using std::chrono::milliseconds;
using Clock = RequestPacer::Clock;

// A clock that moves only when the pacer sleeps.
struct FakeTime {
  Clock::time_point now{std::chrono::hours(1)};
  std::vector<Clock::duration> sleeps;
  std::function<void()> onSleep;

  RequestPacer::Timing Timing() {
    return {[this] { return now; },
            [this](Clock::duration step) {
              sleeps.push_back(step);
              now += step;
              if (onSleep) onSleep();
            }};
  }
};

Clock::duration Ms(double ms) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

// Each place has its own schedule; a request gets the place's next slot, 1/N s after the one
// before, or now when the place has been idle that long, without a burst to make up for it.
TEST(RequestPacerTest, EachPlaceGetsSlotsOneSpacingApart) {
  struct Case {
    double perSecond;
    double spacingMs;
  };
  for (const Case c : {Case{2, 500}, Case{0.5, 2000}, Case{20, 50}, Case{3, 1000.0 / 3}}) {
    SCOPED_TRACE(c.perSecond);
    FakeTime time;
    RequestPacer pacer(c.perSecond, time.Timing());
    ASSERT_TRUE(pacer.Limited());
    const Clock::time_point start = time.now;
    const Text a = "http://a:80", b = "https://a:443";
    EXPECT_EQ(pacer.Reserve(a), start);
    EXPECT_EQ(pacer.Reserve(a), start + Ms(c.spacingMs));
    EXPECT_EQ(pacer.Reserve(b), start);  // another place, its own schedule
    EXPECT_EQ(pacer.Reserve(a), start + 2 * Ms(c.spacingMs));
    EXPECT_EQ(pacer.Reserve(b), start + Ms(c.spacingMs));
    // Long idle: the next request goes at once, the one after it a spacing later.
    time.now += 10 * Ms(c.spacingMs);
    EXPECT_EQ(pacer.Reserve(a), time.now);
    EXPECT_EQ(pacer.Reserve(a), time.now + Ms(c.spacingMs));
    // Asked before its slot came: the slot after the reserved one, not a spacing from now.
    time.now += Ms(c.spacingMs) / 2;
    EXPECT_EQ(pacer.Reserve(a), time.now - Ms(c.spacingMs) / 2 + 2 * Ms(c.spacingMs));
  }
}

TEST(RequestPacerTest, NoRateMeansNoWaitAndATinyOneStaysOnTheClock) {
  for (const double none : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    FakeTime time;
    RequestPacer pacer(none, time.Timing());
    EXPECT_FALSE(pacer.Limited()) << none;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pacer.AwaitTurn("http://a:80", nullptr));
    EXPECT_TRUE(time.sleeps.empty()) << none;
  }
  // A spacing that would overflow the clock's ticks is held at a day.
  FakeTime time;
  RequestPacer pacer(1e-300, time.Timing());
  const Clock::time_point start = time.now;
  pacer.Reserve("http://a:80");
  EXPECT_EQ(pacer.Reserve("http://a:80"), start + kLongestRequestSpacing);
}

// The wait sleeps until the slot in short steps, each after a look at the cancel token.
TEST(RequestPacerTest, AWaitEndsAtItsSlotOrSoonAfterACancel) {
  FakeTime time;
  RequestPacer pacer(4, time.Timing());  // 250 ms apart
  CancelToken cancel;
  const Clock::time_point start = time.now;
  EXPECT_TRUE(pacer.AwaitTurn("http://a:80", &cancel));
  EXPECT_TRUE(time.sleeps.empty());
  EXPECT_TRUE(pacer.AwaitTurn("http://a:80", &cancel));
  EXPECT_EQ(time.now, start + milliseconds(250));
  ASSERT_FALSE(time.sleeps.empty());
  EXPECT_LE(*std::max_element(time.sleeps.begin(), time.sleeps.end()), milliseconds(50));

  // Cancelled during the third wait: it ends after the step under way.
  time.sleeps.clear();
  time.onSleep = [&] { cancel.Cancel(); };
  EXPECT_FALSE(pacer.AwaitTurn("http://a:80", &cancel));
  EXPECT_EQ(time.sleeps.size(), 1u);
  // Already cancelled: no wait at all, with or without a limit.
  time.sleeps.clear();
  EXPECT_FALSE(pacer.AwaitTurn("http://b:80", &cancel));
  EXPECT_FALSE(pacer.AwaitTurn("http://a:80", &cancel));
  EXPECT_TRUE(time.sleeps.empty());
  EXPECT_FALSE(RequestPacer(0).AwaitTurn("http://a:80", &cancel));
}

// Every request, from any worker, a redirect hop or a retry, arrives about 1/N s after the one
// before. A request can arrive late (the connect each makes: every answer closes its
// connection, and a busy machine's threads) but never early: the k-th arrives no sooner than
// k spacings after the batch began. And no burst: any request is at least a spacing after the
// one two before it, which leaves a whole spacing of slack for one late arrival. Without the
// limit they arrive within a few milliseconds of each other.
TEST(EngineRateTest, RequestsToAHostArriveSpacedAcrossWorkersRedirectsAndRetries) {
  std::mutex mutex;
  std::vector<Clock::time_point> arrivals;
  std::map<std::string, int> asked;
  ScriptedServer server([&](const std::string& header) {
    const std::string target = header.substr(4, header.find(' ', 4) - 4);
    int times = 0;
    {
      std::lock_guard lock(mutex);
      arrivals.push_back(Clock::now());
      times = asked[target]++;
    }
    std::string answer = Answer(target, "Connection: close\r\n");
    if (target == "/moved") {
      answer = "HTTP/1.1 302 Found\r\nLocation: /moved-here\r\nContent-Length: 0\r\n"
               "Connection: close\r\n\r\n";
    } else if (target == "/busy" && times == 0) {
      answer = "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    return ScriptedServer::Script{ScriptedServer::Send(answer), ScriptedServer::Close()};
  });
  TempDir folder;
  RequestSettings requests;
  requests.maxRequestsPerSecond = 10;
  requests.retry.firstPause = milliseconds(1);
  Engine engine(6, nullptr, requests);
  std::vector<FileJob> jobs;
  for (const std::string name : {"a", "b", "c", "moved", "busy"}) {
    jobs.push_back({server.BaseUrl() + name, name, (folder / name).string()});
  }
  const Clock::time_point began = Clock::now();
  const BatchResult result = RunBatch(engine, jobs);
  for (const FileOutcome& outcome : result.outcomes) {
    EXPECT_TRUE(outcome.Ok()) << FetchErrorName(outcome.error);
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(arrivals.size(), 7u);  // five files, one redirect hop, one retry
  std::sort(arrivals.begin(), arrivals.end());
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    EXPECT_GE(arrivals[i] - began, milliseconds(100) * static_cast<int>(i) - milliseconds(1)) << i;
    if (i >= 2) {
      EXPECT_GE(arrivals[i] - arrivals[i - 2], milliseconds(100)) << i;
    }
  }
}

// A file waiting for its host's turn stops at once on a cancel and keeps nothing sent.
TEST(EngineRateTest, ACancelEndsAWaitForTheHostsTurn) {
  ScriptedServer server([](const std::string&) {
    return ScriptedServer::Script{ScriptedServer::Send(Answer("x", "Connection: close\r\n")),
                                  ScriptedServer::Close()};
  });
  TempDir folder;
  RequestSettings requests;
  requests.maxRequestsPerSecond = 0.001;  // the second request would go after 1000 s
  Engine engine(2, nullptr, requests);
  std::mutex mutex;
  std::vector<FileOutcome> outcomes;
  Engine::Callbacks callbacks;
  callbacks.onDone = [&](std::size_t, const FileOutcome& outcome) {
    std::lock_guard lock(mutex);
    outcomes.push_back(outcome);
  };
  engine.Start({{server.BaseUrl() + "1", "1", (folder / "1").string()},
                {server.BaseUrl() + "2", "2", (folder / "2").string()}},
               callbacks);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mutex);
    return outcomes.size() == 1;
  }));
  engine.Cancel();
  engine.Join();
  std::lock_guard lock(mutex);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[0].Ok()) << FetchErrorName(outcomes[0].error);
  EXPECT_EQ(outcomes[1].error, FetchError::kCancelled);
  EXPECT_EQ(server.Connections(), 1);
}

}  // namespace

}  // namespace bf
