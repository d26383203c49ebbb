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

// A place's pace follows its answers: halved on each 429 or 503 (once for the requests under
// way together), on a 403 only after it answered well, never below a 64th of the start;
// a tenth of the start back every 20 successes, never above it; a Retry-After moves its next
// slot. Other places keep their own pace.
TEST(RequestPacerTest, APaceHalvesWhenAskedAndClimbsBackSlowly) {
  FakeTime time;
  RequestPacer pacer(0.8, time.Timing());
  std::vector<double> told;
  pacer.OnLowered([&](const Text& place, double perSecond) {
    EXPECT_EQ(place, "http://a:80");
    told.push_back(perSecond);
  });
  const Text a = "http://a:80";
  const milliseconds none(-1);
  EXPECT_FALSE(pacer.Answered(a, 403, none));  // no success yet: a refusal, not a burst
  EXPECT_DOUBLE_EQ(pacer.PaceOf(a), 0.8);
  EXPECT_TRUE(pacer.Answered(a, 429, none));
  EXPECT_DOUBLE_EQ(pacer.PaceOf(a), 0.4);
  // A second answer of the same burst, within a spacing at the new pace: no second halving.
  time.now += std::chrono::seconds(1);
  EXPECT_TRUE(pacer.Answered(a, 503, none));
  EXPECT_DOUBLE_EQ(pacer.PaceOf(a), 0.4);
  time.now += std::chrono::seconds(3);
  EXPECT_TRUE(pacer.Answered(a, 503, none));
  EXPECT_DOUBLE_EQ(pacer.PaceOf(a), 0.2);
  EXPECT_FALSE(pacer.Answered(a, 200, none));
  time.now += std::chrono::seconds(10);
  EXPECT_TRUE(pacer.Answered(a, 403, none));  // after a success: asked too fast
  EXPECT_DOUBLE_EQ(pacer.PaceOf(a), 0.1);
  EXPECT_EQ(told, (std::vector<double>{0.4, 0.2, 0.1}));
  EXPECT_DOUBLE_EQ(pacer.PaceOf("http://b:80"), 0.8);

  // 19 successes change nothing (a 404 between them neither), the 20th (a 304 too) gives back
  // a tenth of the start.
  for (int i = 0; i < 19; ++i) {
    pacer.Answered(a, 200, none);
    pacer.Answered(a, 404, none);
  }
  EXPECT_DOUBLE_EQ(pacer.PaceOf(a), 0.1);
  pacer.Answered(a, 304, none);
  EXPECT_DOUBLE_EQ(pacer.PaceOf(a), 0.18);
  for (int i = 0; i < 400; ++i) pacer.Answered(a, 200, none);
  EXPECT_DOUBLE_EQ(pacer.PaceOf(a), 0.8);

  // Never below a 64th of the start.
  for (int i = 0; i < 20; ++i) {
    time.now += std::chrono::hours(1);
    pacer.Answered(a, 429, none);
  }
  EXPECT_DOUBLE_EQ(pacer.PaceOf(a), 0.8 / 64);

  // A Retry-After: nobody asks the place again before it has passed.
  RequestPacer steady(10, time.Timing());
  const Clock::time_point start = time.now;
  EXPECT_EQ(steady.Reserve(a), start);
  steady.Answered(a, 503, std::chrono::seconds(5));
  EXPECT_EQ(steady.Reserve(a), start + std::chrono::seconds(5));
  EXPECT_EQ(steady.Reserve(a), start + std::chrono::seconds(5) + milliseconds(200));
  // No limit, nothing to follow.
  RequestPacer free(0, time.Timing());
  EXPECT_FALSE(free.Answered(a, 429, none));
}

// A server that answers 429 until the pace is low enough: the engine's pace halves (80, then
// 40, then 20 a second), each lowering told once, and every file arrives.
TEST(EngineRateTest, ThePaceFallsUntilTheServerStopsRefusing) {
  std::mutex mutex;
  std::vector<Clock::time_point> arrivals;
  std::vector<double> lowered;
  ScriptedServer server([&](const std::string& header) {
    const std::string target = header.substr(4, header.find(' ', 4) - 4);
    std::lock_guard lock(mutex);
    const Clock::time_point now = Clock::now();
    // Refused until the engine has slowed down twice: on a slow machine requests may come
    // further apart than the limit asks, so the server's patience is not read off the clock.
    const bool tooSoon = lowered.size() < 2;
    arrivals.push_back(now);
    return ScriptedServer::Script{
        ScriptedServer::Send(
            tooSoon ? "HTTP/1.1 429 Slow down\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                    : Answer(target, "Connection: close\r\n")),
        ScriptedServer::Close()};
  });
  TempDir folder;
  RequestSettings requests;
  requests.maxRequestsPerSecond = 80;
  requests.retry.firstPause = milliseconds(1);
  requests.retry.maxRetries = 6;
  Engine engine(1, nullptr, requests);
  std::vector<FileJob> jobs;
  for (int i = 0; i < 8; ++i) {
    jobs.push_back({server.BaseUrl() + std::to_string(i), std::to_string(i),
                    (folder / std::to_string(i)).string()});
  }
  std::vector<FileResult> outcomes(jobs.size());
  Engine::Callbacks callbacks;
  callbacks.onPaceLowered = [&](const Text&, double perSecond) {
    std::lock_guard lock(mutex);
    lowered.push_back(perSecond);
  };
  callbacks.onDone = [&](std::size_t index, const FileResult& outcome) {
    std::lock_guard lock(mutex);
    outcomes[index] = outcome;
  };
  engine.Start(jobs, callbacks);
  engine.Join();
  for (const FileResult& outcome : outcomes) {
    EXPECT_TRUE(outcome.Ok()) << FetchErrorName(outcome.error);
  }
  std::lock_guard lock(mutex);
  ASSERT_GE(lowered.size(), 2u);
  EXPECT_EQ(lowered[0], 40);
  EXPECT_EQ(lowered[1], 20);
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
  for (const FileResult& outcome : result.outcomes) {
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
  std::vector<FileResult> outcomes;
  Engine::Callbacks callbacks;
  callbacks.onDone = [&](std::size_t, const FileResult& outcome) {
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
