#include "fetch/FetchBook.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <utility>

#include "base/Path.h"
#include "book/BookPlan.h"
#include "book/FlipbookLayout.h"
#include "book/IiifLayout.h"
#include "engine/Engine.h"
#include "engine/ValidatorStore.h"
#include "fetch/FetchSteps.h"
#include "fetch/Texts.h"

namespace bf {

static_assert(kDefaultFetchConnections == kDefaultConnections);
static_assert(kMaxFetchConnections == kMaxConnections);

namespace {

// One file of the report, in the order the report lists them.
struct Slot {
  Text name;
  Text url;
  std::optional<std::size_t> job;  // none: refused before any request
  Text refusal;
};

// Runs batches on the engine while the window's thread keeps serving it; the engine's
// reports cross to that thread through a queue.
class Runner {
 public:
  Runner(EventLoop& loop, FetchObserver& observer, Engine& engine, const CancelToken* cancel)
      : m_loop(loop), m_observer(observer), m_engine(engine), m_cancel(cancel) {}

  using Clock = std::chrono::steady_clock;

  using OnDone = std::function<void(std::size_t, const FileOutcome&)>;

  // Outcomes by job; none for a job that never started because the fetch was cancelled.
  std::vector<std::optional<FileOutcome>> Run(std::vector<FileJob> jobs, const OnDone& onDone) {
    std::vector<std::optional<FileOutcome>> outcomes(jobs.size());
    std::vector<std::pair<std::size_t, FileOutcome>> arrived;
    Engine::Callbacks callbacks;
    callbacks.onDone = [this](std::size_t index, const FileOutcome& outcome) {
      {
        std::lock_guard lock(m_mutex);
        m_arrived.emplace_back(index, outcome);
      }
      m_loop.Wake();
    };
    callbacks.onFinished = [this] { m_loop.Wake(); };
    callbacks.onBytes = [this](std::int64_t bytes) { m_bytes += bytes; };
    m_engine.Start(std::move(jobs), std::move(callbacks));
    m_loop.Await([&] {
      if (m_cancel != nullptr && m_cancel->Cancelled() && !m_engine.Cancelled()) {
        m_engine.Cancel();
      }
      // Finished first: every report made before it is then in the queue.
      const bool finished = m_engine.Finished();
      {
        std::lock_guard lock(m_mutex);
        arrived.swap(m_arrived);
      }
      for (const auto& [index, outcome] : arrived) {
        outcomes[index] = outcome;
        if (onDone) onDone(index, outcome);
      }
      arrived.clear();
      Measure();
      m_observer.Progress(m_progress);
      return finished;
    });
    m_engine.Join();
    Measure();
    return outcomes;
  }

  // The bytes and times so far, into the progress.
  void Measure() {
    const Clock::time_point now = Clock::now();
    m_progress.bytes = m_bytes;
    m_progress.seconds = std::chrono::duration<double>(now - m_started).count();
    if (m_pagesStarted) {
      m_progress.pageSeconds = std::chrono::duration<double>(now - *m_pagesStarted).count();
    }
  }
  // The page images are asked for from now on.
  void PagesBegin() { m_pagesStarted = Clock::now(); }

  FetchProgress& Progress() { return m_progress; }

 private:
  EventLoop& m_loop;
  FetchObserver& m_observer;
  Engine& m_engine;
  const CancelToken* m_cancel;
  std::mutex m_mutex;
  std::vector<std::pair<std::size_t, FileOutcome>> m_arrived;
  std::atomic<std::int64_t> m_bytes{0};
  FetchProgress m_progress;
  const Clock::time_point m_started = Clock::now();
  std::optional<Clock::time_point> m_pagesStarted;
};

// The wait of a fetch that no window lends its loop: on the calling thread, woken by the
// engine or now and then; no pause.
class OwnThreadLoop : public EventLoop {
 public:
  void Await(const std::function<bool()>& pump) override {
    while (!pump()) {
      std::unique_lock lock(m_mutex);
      m_wake.wait_for(lock, kPumpInterval, [this] { return m_woken; });
      m_woken = false;
    }
  }
  void Wake() override {
    {
      std::lock_guard lock(m_mutex);
      m_woken = true;
    }
    m_wake.notify_one();
  }
  void Pause(int) override {}

 private:
  // How often the engine is looked at without a wake, so bytes show while a page is under way.
  static constexpr auto kPumpInterval = std::chrono::milliseconds(100);

  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_woken = false;
};

// Whether a folder on the way from the book folder to `name` is a symbolic link: folders
// are then not made through it (the page itself fails when it is written).
bool LinkOnTheWay(const Text& bookFolder, const Text& name) {
  std::filesystem::path at = PathFromText(bookFolder);
  const std::filesystem::path folders = PathFromText(name).parent_path();
  for (const std::filesystem::path& part : folders) {
    at /= part;
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec))) return true;
  }
  return false;
}

bool IsCancelled(const FetchSettings& settings, const Engine& engine) {
  return engine.Cancelled() || (settings.cancel != nullptr && settings.cancel->Cancelled());
}

// Why a file did not arrive, for people.
Text OutcomeText(const FileOutcome& outcome) {
  return texts::FetchErrorText(outcome.error, outcome.detail, outcome.status,
                               outcome.waitedSeconds);
}

// Adds the slots' outcomes to the report, in slot order; returns the names that failed.
std::vector<Text> Record(FetchReport& report, const std::vector<Slot>& slots,
                         const std::vector<std::optional<FileOutcome>>& outcomes) {
  std::vector<Text> failed;
  for (const Slot& slot : slots) {
    if (!slot.job) {
      ++report.filesRequested;
      report.failures.push_back({slot.name, slot.url, slot.refusal, FetchError::kNone});
      failed.push_back(slot.name);
      continue;
    }
    const std::optional<FileOutcome>& outcome = outcomes[*slot.job];
    // Never begun, or stopped by the cancel: neither arrived nor failed.
    if (!outcome || outcome->error == FetchError::kCancelled) continue;
    ++report.filesRequested;
    if (outcome->Ok()) {
      ++report.filesFetched;
      if (outcome->notModified) ++report.tally->filesUnchanged;
    } else {
      report.failures.push_back({slot.name, slot.url, OutcomeText(*outcome), outcome->error});
      failed.push_back(slot.name);
    }
  }
  return failed;
}

// Runs the jobs at `which` and puts each outcome at its job's place; onDone is told the job's
// place too.
void RunJobs(Runner& runner, const std::vector<FileJob>& jobs,
             const std::vector<std::size_t>& which, const Runner::OnDone& onDone,
             std::vector<std::optional<FileOutcome>>& outcomes) {
  if (which.empty()) return;
  std::vector<FileJob> some;
  for (const std::size_t index : which) some.push_back(jobs[index]);
  Runner::OnDone placed;
  if (onDone) {
    placed = [&](std::size_t index, const FileOutcome& outcome) { onDone(which[index], outcome); };
  }
  const std::vector<std::optional<FileOutcome>> got = runner.Run(std::move(some), placed);
  for (std::size_t i = 0; i < which.size(); ++i) outcomes[which[i]] = got[i];
}

// The layout's stages on the engine into the prepared book folder, then the reader files.
// False when a file the book cannot be without did not arrive: the report says why, nothing
// more was asked for and no message was shown yet.
bool RunStages(BookLayout& layout, const FetchSettings& settings, FetchObserver& observer,
               EventLoop& loop, FetchReport& report, Engine& engine) {
  ValidatorStore validators(report.bookFolder);
  engine.UseValidators(&validators);
  Runner runner(loop, observer, engine, settings.cancel);
  if (!report.tally) report.tally.emplace();
  FetchTally& tally = *report.tally;
  const std::int64_t bytesBefore = tally.bytes;

  const Text referer = settings.requests.referer.value_or(layout.BookPage());
  StageOutcome outcome;
  bool first = true;
  bool missing = false;
  while (const std::optional<StageStatus> status = layout.NextStatus()) {
    // A full disk stops the run: the files after would only fail the same way.
    if (!first && (IsCancelled(settings, engine) || engine.DiskFull())) {
      tally.stagesLeft = true;
      break;
    }
    first = false;
    observer.SetStatus(StageStatusText(*status));
    outcome.stopped = IsCancelled(settings, engine);
    const Stage stage = layout.NextStage(report.bookFolder, outcome);
    RecordFindings(report, stage);
    std::vector<Slot> slots;
    std::vector<FileJob> jobs;
    std::vector<std::size_t> essential, rest;
    std::set<Text> seen;
    for (const StageFile& file : stage.files) {
      // A name listed twice is one file: two jobs must never write the same path.
      if (!seen.insert(file.name).second) continue;
      if (file.refusal != FileRefusal::kNone) {
        slots.push_back({file.name, file.url, std::nullopt, RefusalText(file.refusal)});
        continue;
      }
      std::error_code ignored;
      if (!LinkOnTheWay(report.bookFolder, file.name)) {
        std::filesystem::create_directories(
            PathFromText(report.bookFolder + "/" + file.name).parent_path(), ignored);
      }
      (file.essential ? essential : rest).push_back(jobs.size());
      slots.push_back({file.name, file.url, jobs.size(), Text()});
      jobs.push_back({file.url, file.name, report.bookFolder + "/" + file.name,
                      file.withReferer ? referer : Text(), file.image});
    }
    tally.filesListed += static_cast<int>(slots.size());
    Runner::OnDone onDone;
    if (*status == StageStatus::kPages) {
      const int count = static_cast<int>(slots.size());
      // Refused names are done already, and failed.
      const int refused = count - static_cast<int>(jobs.size());
      tally.pages = count;
      runner.Progress().pages = count;
      runner.Progress().pagesDone = refused;
      runner.Progress().pagesFailed = refused;
      runner.PagesBegin();
      onDone = [&runner, &observer, &jobs, count](std::size_t index,
                                                  const FileOutcome& fileOutcome) {
        if (fileOutcome.error == FetchError::kCancelled) return;
        FetchProgress& progress = runner.Progress();
        ++progress.pagesDone;
        if (!fileOutcome.Ok()) ++progress.pagesFailed;
        runner.Measure();
        observer.PageDone({progress.pagesDone, count, jobs[index].name, fileOutcome.Ok(),
                           fileOutcome.Ok() ? Text() : OutcomeText(fileOutcome), progress});
      };
    }
    std::vector<std::optional<FileOutcome>> outcomes(jobs.size());
    RunJobs(runner, jobs, essential, onDone, outcomes);
    for (const std::size_t index : essential) {
      const std::optional<FileOutcome>& got = outcomes[index];
      if (got && !got->Ok() && got->error != FetchError::kCancelled) {
        report.addressUnusable = true;
        report.addressProblem = texts::StartPageMissingText(OutcomeText(*got));
        missing = true;
      }
    }
    if (missing) break;
    if (!IsCancelled(settings, engine)) RunJobs(runner, jobs, rest, onDone, outcomes);
    outcome.failed = Record(report, slots, outcomes);
    if (*status == StageStatus::kPages) {
      tally.pagesArrived = runner.Progress().pagesDone - runner.Progress().pagesFailed;
    }
  }
  tally.bytes = bytesBefore + runner.Progress().bytes;
  tally.seconds += runner.Progress().seconds;
  engine.UseValidators(nullptr);
  if (missing) return false;
  validators.Save();
  report.cancelled = IsCancelled(settings, engine);

  FinishBookFetch(observer, &loop, settings, report);
  return true;
}

// The book is not there (its start page did not arrive): a book folder holding nothing but
// the empty subfolders made for it goes again; one that held anything else stays as it was.
// The address is said to name no book.
void EndWithoutBook(const BookLayout& layout, FetchObserver& observer, const FetchReport& report,
                    FileLock& lock) {
  lock.Release();
  namespace fs = std::filesystem;
  const fs::path folder = PathFromText(report.bookFolder);
  const std::vector<Text> subfolders = layout.Subfolders();
  std::error_code ec;
  bool onlyMade = true;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const Text name = TextFromPath(it->path().filename());
    std::error_code empty;
    onlyMade = onlyMade &&
               std::find(subfolders.begin(), subfolders.end(), name) != subfolders.end() &&
               fs::is_directory(it->symlink_status(empty)) && fs::is_empty(it->path(), empty);
  }
  if (!ec && onlyMade) {
    std::error_code ignored;
    for (const Text& subfolder : subfolders) fs::remove(folder / PathFromText(subfolder), ignored);
    fs::remove(folder, ignored);
  }
  observer.SetStatus(Text(texts::kAddressProblemTitle));
  observer.ShowMessage(report.addressProblem, Text(texts::kAddressProblemTitle),
                       kMessageIconWarning);
}

// The report's start, the pause and the book folder, held by `lock`; false when the run ends
// here (an address that names no book, a cancel, a folder that cannot be used).
bool OpenBookFolder(const BookLayout& layout, const FetchSettings& settings,
                    FetchObserver& observer, EventLoop& loop, FetchReport& report, FileLock& lock) {
  if (!StartReport(observer, settings, layout, report)) return false;
  observer.SetStatus(Text(texts::kMakingFolders));
  // The window keeps handling its events meanwhile; the command line does not wait.
  loop.Pause(1500);
  if (settings.cancel != nullptr && settings.cancel->Cancelled()) {
    report.cancelled = true;
    return false;
  }
  return PrepareBookFolder(observer, &loop, settings, layout, report, lock);
}

// A folder of its own in the system's temporary folder, gone with the object: the manifest
// waits there until it is known to be one, so a wrong address creates nothing.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    std::random_device random;
    for (int i = 0; i < 8 && m_path.empty(); ++i) {
      const std::filesystem::path candidate =
          base / ("bookfetch-" + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directory(candidate, ec) && !ec) m_path = candidate;
    }
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

bool WriteWhole(const Text& path, const Bytes& bytes) {
  const std::filesystem::path target = PathFromText(path);
  std::filesystem::path partial = target;
  partial += ".tmp";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(partial, target, ec);
  return !ec;
}

void AddressUnusable(FetchReport& report, FetchObserver& observer, const Text& problem,
                     const Phrase& title) {
  report.addressUnusable = true;
  report.addressProblem = problem;
  observer.SetStatus(Text(title));
  observer.ShowMessage(problem, Text(title), kMessageIconWarning);
}

Text ManifestProblemText(const IiifManifestRead& read) {
  switch (read.error) {
    case IiifManifestError::kNone:
      break;
    case IiifManifestError::kNotJson:
      return Text(texts::kManifestNotJson) + read.detail;
    case IiifManifestError::kNotManifest:
      return Text(texts::kNotIiifManifest) + read.detail;
    case IiifManifestError::kTooLarge:
      return Text(texts::kManifestTooLarge) + read.detail;
    case IiifManifestError::kTooDeep:
      return Text(texts::kManifestTooDeep) + read.detail;
  }
  return {};
}

// The manifest's bytes, fetched as any file is (redirects, retries, cookies, the Referer the
// settings name) but kept out of every book folder; nothing when it did not arrive, and then
// the report says why.
std::optional<Bytes> FetchManifest(const Text& url, const FetchSettings& settings, Engine& engine,
                                   FetchObserver& observer, EventLoop& loop, FetchReport& report) {
  ScratchFolder scratch;
  if (scratch.Path().empty()) {
    report.folderProblem =
        Text(texts::kCannotWriteBookFolder) + TextFromPath(std::filesystem::temp_directory_path());
    observer.ShowMessage(report.folderProblem, Text(texts::kBookFolderProblemTitle),
                         kMessageIconWarning);
    return std::nullopt;
  }
  Runner runner(loop, observer, engine, settings.cancel);
  const Text local = TextFromPath(scratch.Path() / kManifestName);
  const std::vector<std::optional<FileOutcome>> outcomes = runner.Run(
      {{url, kManifestName, local, settings.requests.referer.value_or(Text()), false}}, {});
  if (IsCancelled(settings, engine) || !outcomes[0] ||
      outcomes[0]->error == FetchError::kCancelled) {
    report.cancelled = true;
    return std::nullopt;
  }
  // Without its manifest the address names no book yet: nothing is created.
  if (!outcomes[0]->Ok()) {
    const FileOutcome& outcome = *outcomes[0];
    AddressUnusable(
        report, observer,
        Text(texts::kManifestNotFetched) + texts::FetchErrorText(outcome.error, outcome.detail,
                                                                 outcome.status,
                                                                 outcome.waitedSeconds),
        texts::kManifestProblemTitle);
    return std::nullopt;
  }
  ++report.filesRequested;
  ++report.filesFetched;
  FetchTally& tally = report.tally.emplace();
  tally.filesListed = 1;
  tally.bytes = runner.Progress().bytes;
  tally.seconds = runner.Progress().seconds;
  // One too large is not read in only to be refused.
  std::error_code ec;
  if (std::filesystem::file_size(scratch.Path() / kManifestName, ec) > kIiifMaxManifestBytes) {
    return Bytes(kIiifMaxManifestBytes + 1, ' ');
  }
  return ReadWholeFile(TextFromPath(scratch.Path() / kManifestName));
}

FetchReport FetchIiifBook(const Text& address, const FetchSettings& settings,
                          FetchObserver& observer, EventLoop* windowLoop) {
  FetchReport report;
  const Text url = TrimAddress(address);
  report.baseUrl = url;
  if (const AddressProblem problem = WebAddressProblem(url); problem != AddressProblem::kNone) {
    AddressUnusable(report, observer, texts::AddressProblemText(problem, Text()),
                    texts::kAddressProblemTitle);
    return report;
  }
  OwnThreadLoop ownLoop;
  EventLoop& loop = windowLoop != nullptr ? *windowLoop : ownLoop;
  // Large libraries are asked slowly unless the run says how fast.
  FetchSettings iiif = settings;
  if (iiif.requests.maxRequestsPerSecond <= 0) {
    iiif.requests.maxRequestsPerSecond = kIiifRequestsPerSecond;
    iiif.connections = std::min(iiif.connections, kIiifConnections);
    observer.Notice(texts::IiifPaceText(kIiifRequestsPerSecond));
  }

  // One engine for the manifest and the pages: one schedule of requests to each host.
  Engine engine(iiif.connections, nullptr, iiif.requests);
  observer.SetStatus(Text(texts::kReadingManifest));
  const std::optional<Bytes> bytes = FetchManifest(url, iiif, engine, observer, loop, report);
  if (!bytes) return report;
  IiifManifestRead read = ReadIiifManifest(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), url,
      kLabelLanguage);
  if (read.error == IiifManifestError::kNone && read.manifest.pages.empty()) {
    read.error = IiifManifestError::kNotManifest;
  }
  if (read.error != IiifManifestError::kNone) {
    AddressUnusable(report, observer,
                    read.manifest.pages.empty() && read.detail.empty()
                        ? Text(texts::kManifestNoPages)
                        : ManifestProblemText(read),
                    texts::kManifestProblemTitle);
    return report;
  }

  IiifLayout layout(url, std::move(read.manifest));
  FileLock lock;
  if (!OpenBookFolder(layout, iiif, observer, loop, report, lock)) return report;
  // Kept as it came: the reader files (and a later --reader-only) read the book from it.
  if (!WriteWhole(report.bookFolder + "/" + kManifestName, *bytes)) {
    report.failures.push_back(
        {kManifestName, url, Text(texts::kCannotWriteBookFolder), FetchError::kWriteFailed});
  }
  if (!RunStages(layout, iiif, observer, loop, report, engine)) {
    EndWithoutBook(layout, observer, report, lock);
  }
  return report;
}

}  // namespace

FetchReport FetchBook(const Text& address, const FetchSettings& settings, FetchObserver& observer,
                      EventLoop* windowLoop) {
  if (IsIiifAddress(TrimAddress(address))) {
    return FetchIiifBook(address, settings, observer, windowLoop);
  }
  FetchReport report;
  FlipbookLayout layout(address);
  OwnThreadLoop ownLoop;
  EventLoop& loop = windowLoop != nullptr ? *windowLoop : ownLoop;
  FileLock lock;
  if (!OpenBookFolder(layout, settings, observer, loop, report, lock)) return report;
  Engine engine(settings.connections, nullptr, settings.requests);
  if (!RunStages(layout, settings, observer, loop, report, engine)) {
    EndWithoutBook(layout, observer, report, lock);
  }
  return report;
}

}  // namespace bf
