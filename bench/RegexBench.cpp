// Create + Count + every MatchText of the page-list pattern, over page lists of many
// lines and over single huge lines. Time per MB is the figure to read; the 1 MB and 10 MB
// runs of each shape show whether it grows linearly.

#include <benchmark/benchmark.h>

#include <string>

#include "regex/RegexEngine.h"
#include "regex/RegexMatcher.h"

using namespace bf;

namespace {

constexpr std::int64_t kMiB = 1 << 20;

Text NameLines(std::int64_t lines) {
  Text text;
  for (std::int64_t i = 1; i <= lines; ++i) text += "pages/" + std::to_string(i) + ".jpg\n";
  return text;
}

Text XmlLines(std::int64_t lines, const Text& title) {
  Text text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pages>\r\n";
  for (std::int64_t i = 1; i <= lines; ++i) {
    const Text n = std::to_string(i);
    text += "<page src=\"pages/" + n + ".jpg\" title=\"" + title + n + "\" />\r\n";
  }
  return text + "</pages>\r\n";
}

Text RepeatTo(const Text& unit, std::int64_t bytes) {
  Text text;
  text.reserve(static_cast<std::size_t>(bytes) + unit.size());
  while (static_cast<std::int64_t>(text.size()) < bytes) text += unit;
  return text;
}

// What the book fetch does with the page list.
void FetchAll(benchmark::State& state, const Text& subject, int expectedCount) {
  int count = 0;
  for (auto _ : state) {
    RegexMatcher matcher;
    matcher.Create("pages/.*jpg", subject);
    count = matcher.Count();
    std::size_t total = 0;
    for (int i = 1; i <= count; ++i) total += matcher.MatchText(i).size();
    benchmark::DoNotOptimize(total);
  }
  if (count != expectedCount) state.SkipWithError("unexpected number of matches");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(subject.size()));
  state.counters["matches"] = count;
  state.counters["MB"] = static_cast<double>(subject.size()) / kMiB;
}

void BM_NameLines(benchmark::State& state) {
  FetchAll(state, NameLines(state.range(0)), static_cast<int>(state.range(0)));
}

void BM_XmlLines(benchmark::State& state) {
  FetchAll(state, XmlLines(state.range(0), "page "), static_cast<int>(state.range(0)));
}

// Multi-byte titles: the subject is matched as characters and FirstIndex counts them.
void BM_XmlLinesUtf8(benchmark::State& state) {
  FetchAll(state, XmlLines(state.range(0), "第页 "), static_cast<int>(state.range(0)));
}

// The whole list on one line: one match from the first "pages/" to the last "jpg".
void BM_OneLineNames(benchmark::State& state) {
  FetchAll(state, RepeatTo("<page src=\"pages/1.jpg\" />", state.range(0)), 1);
}

// Every start fails after ".*" has run to the end of the line.
void BM_OneLinePagesNoJpg(benchmark::State& state) {
  FetchAll(state, RepeatTo("pages/", state.range(0)), 0);
}

// One start, then ".*" across the whole line and back without finding "jpg".
void BM_OneLineOnePagesNoJpg(benchmark::State& state) {
  FetchAll(state, "pages/" + RepeatTo("x", state.range(0)), 0);
}

// No start at all.
void BM_OneLineNoPages(benchmark::State& state) {
  FetchAll(state, RepeatTo("page.jpg ", state.range(0)), 0);
}

BENCHMARK(BM_NameLines)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlLines)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlLinesUtf8)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneLineNames)->Arg(kMiB)->Arg(10 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneLinePagesNoJpg)->Arg(kMiB)->Arg(10 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneLineOnePagesNoJpg)->Arg(kMiB)->Arg(10 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneLineNoPages)->Arg(kMiB)->Arg(10 * kMiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::AddCustomContext("pcre2_jit", RegexEngine::JitAvailable() ? "yes" : "no");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
