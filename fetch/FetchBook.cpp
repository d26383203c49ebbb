#include "fetch/FetchBook.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <utility>

#include "base/Path.h"
#include "base/Utf8.h"
#include "book/BookEntry.h"
#include "book/BookPlan.h"
#include "book/FlipbookLayout.h"
#include "book/Html5Export.h"
#include "book/Html5ExportLayout.h"
#include "book/IiifCollection.h"
#include "book/IiifLayout.h"
#include "engine/Engine.h"
#include "engine/ValidatorStore.h"
#include "fetch/BookMark.h"
#include "fetch/FetchSteps.h"
#include "fetch/PlacedPages.h"
#include "fetch/Texts.h"
#include "fetch/TiledPages.h"
#include "image/TileJoin.h"

namespace bf {

static_assert(kDefaultFetchConnections == kDefaultConnections);
static_assert(kMaxFetchConnections == kMaxConnections);

namespace {

namespace fs = std::filesystem;

// Runs batches on the engine while the window's thread keeps serving it; the engine's
// reports cross to that thread through a queue.
class Runner {
 public:
  Runner(EventLoop& loop, FetchObserver& observer, Engine& engine, const CancelToken* cancel)
      : m_loop(loop), m_observer(observer), m_engine(engine), m_cancel(cancel) {}

  using Clock = std::chrono::steady_clock;

  using OnDone = std::function<void(std::size_t, const FileResult&)>;

  // Outcomes by job; none for a job that never started because the fetch was cancelled.
  // `busy`, when given, is asked on the loop's thread at each turn: true while there is more
  // to wait for once the engine is done (pages being joined).
  std::vector<std::optional<FileResult>> Run(std::vector<FileJob> jobs, const OnDone& onDone,
                                             const std::function<bool()>& busy = {}) {
    std::vector<std::optional<FileResult>> outcomes(jobs.size());
    std::vector<std::pair<std::size_t, FileResult>> arrived;
    std::vector<std::pair<Text, double>> slowed;
    Engine::Callbacks callbacks;
    callbacks.onDone = [this](std::size_t index, const FileResult& outcome) {
      {
        std::lock_guard lock(m_mutex);
        m_arrived.emplace_back(index, outcome);
      }
      m_loop.Wake();
    };
    callbacks.onFinished = [this] { m_loop.Wake(); };
    callbacks.onBytes = [this](std::int64_t bytes) { m_bytes += bytes; };
    callbacks.onPaceLowered = [this](const Text& host, double perSecond) {
      {
        std::lock_guard lock(m_mutex);
        m_slowed.emplace_back(host, perSecond);
      }
      m_loop.Wake();
    };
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
        slowed.swap(m_slowed);
      }
      for (const auto& [host, perSecond] : slowed) m_observer.PaceLowered(host, perSecond);
      slowed.clear();
      for (const auto& [index, outcome] : arrived) {
        outcomes[index] = outcome;
        if (onDone) onDone(index, outcome);
      }
      arrived.clear();
      const bool more = busy && busy();
      Measure();
      m_observer.Progress(m_progress);
      return finished && !more;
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
  std::vector<std::pair<std::size_t, FileResult>> m_arrived;
  std::vector<std::pair<Text, double>> m_slowed;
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
Text OutcomeText(const FileResult& outcome) {
  return texts::FetchErrorText(outcome.error, outcome.detail, outcome.status,
                               outcome.waitedSeconds);
}

// One file of a stage, in the order the report lists them.
struct Slot {
  const StageFile* file = nullptr;
  std::optional<std::size_t> job;  // fetched as one file
  bool held = false;               // the copy held counts: nothing is asked
  // Joined from tiles: the tiles still under way, and how the page ended.
  bool tiled = false;
  std::size_t tilesWaiting = 0;
  bool ended = false;
  std::optional<FetchFailure> failure;
};

// Adds the slots' outcomes to the report, in slot order; says which names failed and why.
void Record(FetchReport& report, const std::vector<Slot>& slots,
            const std::vector<std::optional<FileResult>>& outcomes, StageOutcome& stage) {
  const auto failed = [&](const FetchFailure& failure, bool reported) {
    stage.failed.push_back(failure.name);
    stage.reasons.push_back(failure.reason);
    if (reported) report.failures.push_back(failure);
  };
  for (const Slot& slot : slots) {
    const StageFile& file = *slot.file;
    // What only the next stage reads is no file of the book: it tells what its absence means.
    const bool counted = !file.helper;
    if (file.refusal != FileRefusal::kNone) {
      ++report.filesRequested;
      failed({file.name, file.url, RefusalText(file.refusal), FetchError::kNone}, true);
      continue;
    }
    if (slot.held) {
      ++report.filesRequested;
      ++report.filesFetched;
      ++report.tally->filesUnchanged;
      continue;
    }
    if (slot.tiled) {
      // Stopped before its tiles were in, or while they were joined: neither arrived nor failed.
      if (!slot.ended) continue;
      ++report.filesRequested;
      if (slot.failure) {
        failed(*slot.failure, true);
      } else {
        ++report.filesFetched;
      }
      continue;
    }
    const std::optional<FileResult>& outcome = outcomes[*slot.job];
    // Never begun, or stopped by the cancel: neither arrived nor failed.
    if (!outcome || outcome->error == FetchError::kCancelled) continue;
    if (counted) ++report.filesRequested;
    if (outcome->Ok()) {
      if (counted) ++report.filesFetched;
      if (counted && outcome->notModified) ++report.tally->filesUnchanged;
      continue;
    }
    failed({file.name, file.url, OutcomeText(*outcome), outcome->error}, counted);
  }
}

// A page joined before from the same tiles: it is kept as it is.
bool JoinedBefore(const Text& folder, const StageFile& file, const ValidatorStore& validators) {
  Validators held;
  std::error_code ec;
  return validators.Find(file.name, held) && held.url == file.url &&
         fs::is_regular_file(PathFromText(folder + "/" + file.name), ec);
}

// The pages joined from tiles of one stage: what comes back from the join, into the folder
// and the report.
class JoinedPages {
 public:
  JoinedPages(const Text& bookFolder, FetchReport& report, ValidatorStore& validators,
              PageJoiner& joiner)
      : m_bookFolder(bookFolder), m_report(report), m_validators(validators), m_joiner(joiner) {}

  void Join(std::size_t slotIndex, const Slot& slot) {
    m_joiner.Add(slotIndex, TilesOf(m_bookFolder, *slot.file),
                 JoinedPagePath(m_bookFolder, *slot.file));
  }

  // The joins finished since the last call; each page that ended is handed to `ended`.
  void Collect(std::vector<Slot>& slots, const std::function<void(const Slot&)>& ended) {
    for (auto& [index, result] : m_joiner.Take()) {
      Slot& slot = slots[index];
      const StageFile& file = *slot.file;
      const Text joined = JoinedPagePath(m_bookFolder, file);
      std::error_code ec;
      switch (result.outcome) {
        case image::JoinOutcome::kCancelled:
          fs::remove(PathFromText(joined), ec);
          continue;
        case image::JoinOutcome::kLossless:
        case image::JoinOutcome::kReencoded:
          fs::rename(PathFromText(joined), PathFromText(m_bookFolder + "/" + file.name), ec);
          if (ec) {
            slot.failure =
                FetchFailure{file.name, file.url, texts::FetchErrorText(FetchError::kWriteFailed),
                             FetchError::kWriteFailed};
            break;
          }
          // The page's address says which tiles made it: a later run keeps it while the
          // server gives the same.
          m_validators.Set(file.name, {Text(), Text(), file.url});
          fs::remove_all(PathFromText(m_bookFolder + "/" + file.tileFolder), ec);
          // The folder of every page's tiles goes with the last of them.
          fs::remove(PathFromText(m_bookFolder + "/" + file.tileFolder).parent_path(), ec);
          if (result.outcome == image::JoinOutcome::kReencoded) {
            m_report.notes.push_back(
                {file.name, file.url, Text(texts::kReencoded), FetchError::kNone});
          }
          break;
        case image::JoinOutcome::kFailed:
          fs::remove(PathFromText(joined), ec);
          // A damaged tile goes: the next run fetches it again.
          if (!result.badTile.empty()) fs::remove(PathFromText(result.badTile), ec);
          slot.failure =
              FetchFailure{file.name, file.url,
                           result.badTile.empty() ? texts::JoinFailedText(result.detail)
                                                  : texts::TileDamagedText(result.detail),
                           FetchError::kNone};
          break;
      }
      slot.ended = true;
      ended(slot);
    }
  }

 private:
  const Text& m_bookFolder;
  FetchReport& m_report;
  ValidatorStore& m_validators;
  PageJoiner& m_joiner;
};

// Runs the jobs at `which` and puts each outcome at its job's place; onDone is told the job's
// place too. `busy` as Runner::Run has it.
void RunJobs(Runner& runner, const std::vector<FileJob>& jobs,
             const std::vector<std::size_t>& which, const Runner::OnDone& onDone,
             std::vector<std::optional<FileResult>>& outcomes,
             const std::function<bool()>& busy = {}) {
  if (which.empty() && !busy) return;
  std::vector<FileJob> some;
  for (const std::size_t index : which) some.push_back(jobs[index]);
  Runner::OnDone placed;
  if (onDone) {
    placed = [&](std::size_t index, const FileResult& outcome) { onDone(which[index], outcome); };
  }
  const std::vector<std::optional<FileResult>> got = runner.Run(std::move(some), placed, busy);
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
  PageJoiner joiner(loop, settings.cancel);
  JoinedPages joined(report.bookFolder, report, validators, joiner);
  if (!report.tally) report.tally.emplace();
  FetchTally& tally = *report.tally;
  const std::int64_t bytesBefore = tally.bytes;

  const Text referer = settings.requests.referer.value_or(layout.BookPage());
  const Text& folder = report.bookFolder;
  StageOutcome previous;
  bool first = true;
  bool missing = false;
  while (const std::optional<StageStatus> status = layout.NextStatus()) {
    // A full disk stops the run: the files after would only fail the same way.
    if (!first && (IsCancelled(settings, engine) || engine.DiskFull())) {
      tally.stagesLeft = true;
      break;
    }
    first = false;
    previous.stopped = IsCancelled(settings, engine);
    const Stage stage = layout.NextStage(folder, previous);
    if (stage.rangeProblem != PageRangeProblem::kNone) {
      report.rangeProblem =
          texts::PageRangeProblemText(stage.rangeProblem, stage.rangeDetail, stage.bookPages);
      observer.SetStatus(report.rangeProblem);
      observer.ShowMessage(report.rangeProblem, Text(texts::kBookFolderProblemTitle),
                           kMessageIconWarning);
      validators.Save();
      engine.UseValidators(nullptr);
      return true;
    }
    // No page list arrived: there are no pages to say are coming.
    if (*status != StageStatus::kPages || !stage.files.empty() || !stage.findings.empty()) {
      observer.SetStatus(StageStatusText(*status));
    }
    RecordFindings(report, stage);
    for (const RemovedPage& page : SettlePlacedPages(folder, stage, validators)) {
      report.notes.push_back({page.name, page.url, Text(texts::kPageRemoved), FetchError::kNone});
    }
    SettleTileFolders(folder, stage);

    // What counts as a page done: the image servers' descriptions while they are read, then
    // the pages (each joined page once, however many tiles it has).
    const bool describing = *status == StageStatus::kImageInfo;
    const auto counts = [&](const Slot& slot) { return describing || !slot.file->helper; };
    std::vector<Slot> slots;
    std::vector<FileJob> jobs;
    std::vector<std::size_t> slotOfJob;
    std::vector<std::size_t> essential, rest;
    std::set<Text> seen;
    const auto addJob = [&](const StageFile& file) {
      slotOfJob.push_back(slots.size());
      (file.essential ? essential : rest).push_back(jobs.size());
      FileJob job(file.url, file.name, folder + "/" + file.name);
      job.request.referer = file.withReferer ? referer : Text();
      job.request.sourceBound = file.addressBound;
      job.request.maxFileSize = file.maxFileSize;
      job.image = file.image;
      job.fallbackUrl = file.fallbackUrl;
      jobs.push_back(std::move(job));
      return jobs.size() - 1;
    };
    const auto makeFolders = [&](const Text& name) {
      std::error_code ignored;
      if (!LinkOnTheWay(folder, name)) {
        std::filesystem::create_directories(PathFromText(folder + "/" + name).parent_path(),
                                            ignored);
      }
    };
    std::vector<std::size_t> readyToJoin;
    for (const StageFile& file : stage.files) {
      // A name listed twice is one file: two jobs must never write the same path.
      if (file.outsideRange || !seen.insert(file.name).second) continue;
      Slot slot;
      slot.file = &file;
      if (file.refusal != FileRefusal::kNone) {
        slots.push_back(slot);
        continue;
      }
      makeFolders(file.name);
      if (!file.tiles.empty() && JoinedBefore(folder, file, validators)) {
        // Joined before from the same tiles; nothing of them is left to keep.
        std::error_code ignored;
        std::filesystem::remove_all(PathFromText(folder + "/" + file.tileFolder), ignored);
        std::filesystem::remove(PathFromText(folder + "/" + file.tileFolder).parent_path(),
                                ignored);
        slot.held = true;
      } else if (!file.tiles.empty()) {
        slot.tiled = true;
        if (!LinkOnTheWay(folder, file.tileFolder + "/x") && PrepareTileFolder(folder, file)) {
          for (const StageTile& tile : file.tiles) {
            // A tile that arrived whole in a run before stays; a cut one is continued.
            if (std::filesystem::is_regular_file(PathFromText(folder + "/" + tile.name))) continue;
            FileJob job(tile.url, tile.name, folder + "/" + tile.name);
            job.request.referer = file.withReferer ? referer : Text();
            job.request.sourceBound = true;
            job.image = true;
            job.transient = true;
            jobs.push_back(std::move(job));
            rest.push_back(jobs.size() - 1);
            slotOfJob.push_back(slots.size());
            ++slot.tilesWaiting;
          }
          if (slot.tilesWaiting == 0) readyToJoin.push_back(slots.size());
        } else {
          slot.ended = true;
          slot.failure =
              FetchFailure{file.name, file.url,
                           Text(texts::kCannotWriteBookFolder) + folder + "/" + file.tileFolder,
                           FetchError::kWriteFailed};
        }
      } else if (HeldAtAnotherSize(folder, file, validators)) {
        slot.held = true;
      } else {
        slot.job = addJob(file);
      }
      slots.push_back(std::move(slot));
    }

    int count = 0, done = 0, failedPages = 0;
    for (const Slot& slot : slots) {
      if (!counts(slot)) continue;
      ++count;
      if (slot.file->refusal != FileRefusal::kNone || slot.held || slot.ended) ++done;
      if (slot.file->refusal != FileRefusal::kNone || slot.failure) ++failedPages;
      if (!slot.file->helper) ++tally.filesListed;
    }
    FetchProgress& progress = runner.Progress();
    const bool pages = *status == StageStatus::kPages;
    // The bar counts pages (or the descriptions read before them), never the other files.
    const bool shown = pages || describing;
    if (shown) {
      progress.pages = count;
      progress.pagesDone = done;
      progress.pagesFailed = failedPages;
    }
    if (pages) {
      tally.pages = count;
      runner.PagesBegin();
    }
    const auto pageEnded = [&](const Slot& slot, bool arrived, const Text& reason) {
      if (!counts(slot) || !shown) return;
      progress.pagesDone = ++done;
      if (!arrived) ++progress.pagesFailed;
      runner.Measure();
      if (pages) observer.PageDone({done, count, slot.file->name, arrived, reason, progress});
    };
    for (const std::size_t index : readyToJoin) joined.Join(index, slots[index]);
    Runner::OnDone onDone = [&](std::size_t job, const FileResult& fileOutcome) {
      if (fileOutcome.error == FetchError::kCancelled) return;
      const std::size_t index = slotOfJob[job];
      Slot& slot = slots[index];
      if (!slot.tiled) {
        pageEnded(slot, fileOutcome.Ok(), fileOutcome.Ok() ? Text() : OutcomeText(fileOutcome));
        return;
      }
      if (!fileOutcome.Ok() && !slot.failure) {
        slot.failure = FetchFailure{slot.file->name, jobs[job].request.url,
                                    OutcomeText(fileOutcome), fileOutcome.error};
      }
      if (--slot.tilesWaiting > 0) return;
      if (slot.failure) {
        // Its tiles stay for the next run, which asks only for those still missing.
        slot.ended = true;
        pageEnded(slot, false, slot.failure->reason);
      } else {
        joined.Join(index, slot);
      }
    };
    std::vector<std::optional<FileResult>> outcomes(jobs.size());
    // The start page first: without it the address names no book, and nothing more is asked.
    RunJobs(runner, jobs, essential, onDone, outcomes);
    for (const std::size_t index : essential) {
      const std::optional<FileResult>& got = outcomes[index];
      if (got && !got->Ok() && got->error != FetchError::kCancelled) {
        report.addressUnusable = true;
        report.addressProblem = texts::StartPageMissingText(OutcomeText(*got));
        missing = true;
      }
    }
    if (missing) break;
    if (IsCancelled(settings, engine)) rest.clear();
    RunJobs(runner, jobs, rest, onDone, outcomes, [&] {
      joined.Collect(slots, [&](const Slot& slot) {
        pageEnded(slot, !slot.failure, slot.failure ? slot.failure->reason : Text());
      });
      return joiner.Busy();
    });
    previous = StageOutcome();
    Record(report, slots, outcomes, previous);
    if (pages) tally.pagesArrived = progress.pagesDone - progress.pagesFailed;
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
    // The mark of which book the folder holds was made with it.
    if (name == Text(kBookMarkName) && fs::is_regular_file(it->symlink_status(empty))) continue;
    onlyMade = onlyMade &&
               std::find(subfolders.begin(), subfolders.end(), name) != subfolders.end() &&
               fs::is_directory(it->symlink_status(empty)) && fs::is_empty(it->path(), empty);
  }
  if (!ec && onlyMade) {
    std::error_code ignored;
    fs::remove(folder / PathFromText(kBookMarkName), ignored);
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

// The manifest as it came, into the book folder: through a partial file that takes its name
// only when whole.
bool CopyWhole(const std::filesystem::path& from, const Text& path) {
  const std::filesystem::path target = PathFromText(path);
  std::filesystem::path partial = target;
  partial += ".tmp";
  std::error_code ec;
  std::filesystem::copy_file(from, partial, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return false;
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
      return Text(texts::kManifestTooLarge);
    case IiifManifestError::kTooDeep:
      return Text(texts::kManifestTooDeep) + read.detail;
    case IiifManifestError::kTooManyCanvases:
      return Text(texts::kManifestTooManyCanvases) + read.detail;
    case IiifManifestError::kWebPage:
      return Text(texts::kManifestIsWebPage);
    case IiifManifestError::kCollection:
      return Text(texts::kNotIiifManifest) + read.detail;
  }
  return {};
}

// The manifest as the fetch holds it until it is known to be one: in a scratch folder, and
// where it came from after redirects.
struct FetchedManifest {
  ScratchFolder scratch;
  std::filesystem::path file;
  Text finalUrl;
};

// The manifest, fetched as any file is (redirects, retries, cookies, the Referer the settings
// name) but kept out of every book folder, and no larger than a manifest is read; nothing
// when it did not arrive, and then the report says why.
// `said`: a failure is told to the observer as the address's problem; else only put in the
// report (a page looked at, a collection's member). `maxBytes`: larger is not read.
std::unique_ptr<FetchedManifest> FetchManifest(const Text& url, const FetchSettings& settings,
                                               Engine& engine, FetchObserver& observer,
                                               EventLoop& loop, FetchReport& report,
                                               bool said = true, bool archiveItem = false,
                                               std::size_t maxBytes = kIiifMaxManifestBytes) {
  auto fetched = std::make_unique<FetchedManifest>();
  if (fetched->scratch.Path().empty()) {
    report.folderProblem =
        Text(texts::kCannotWriteBookFolder) + TextFromPath(std::filesystem::temp_directory_path());
    observer.ShowMessage(report.folderProblem, Text(texts::kBookFolderProblemTitle),
                         kMessageIconWarning);
    return nullptr;
  }
  Runner runner(loop, observer, engine, settings.cancel);
  fetched->file = fetched->scratch.Path() / kManifestName;
  FileJob job(url, kManifestName, TextFromPath(fetched->file));
  job.request.referer = settings.requests.referer.value_or(Text());
  job.request.maxFileSize = static_cast<std::int64_t>(maxBytes);
  const std::vector<std::optional<FileResult>> outcomes = runner.Run({job}, {});
  if (IsCancelled(settings, engine) || !outcomes[0] ||
      outcomes[0]->error == FetchError::kCancelled) {
    report.cancelled = true;
    return nullptr;
  }
  // Without its manifest the address names no book yet: nothing is created.
  if (!outcomes[0]->Ok()) {
    const FileResult& outcome = *outcomes[0];
    const Text reason =
        texts::FetchErrorText(outcome.error, outcome.detail, outcome.status, outcome.waitedSeconds);
    if (!said) {
      report.addressProblem = reason;
      return nullptr;
    }
    AddressUnusable(report, observer,
                    outcome.error == FetchError::kFileTooLarge ? Text(texts::kManifestTooLarge)
                    : archiveItem ? Text(texts::kArchiveNoImages) + reason
                                  : Text(texts::kManifestNotFetched) + reason,
                    texts::kManifestProblemTitle);
    return nullptr;
  }
  ++report.filesRequested;
  ++report.filesFetched;
  if (!report.tally) report.tally.emplace();
  FetchTally& tally = *report.tally;
  tally.filesListed += 1;
  tally.bytes += runner.Progress().bytes;
  tally.seconds += runner.Progress().seconds;
  fetched->finalUrl = outcomes[0]->finalUrl.empty() ? url : outcomes[0]->finalUrl;
  return fetched;
}

// Large libraries are asked slowly unless the run says how fast; `told` hears the pace kept.
FetchSettings IiifSettings(const FetchSettings& settings, FetchObserver& told) {
  FetchSettings iiif = settings;
  if (iiif.requests.maxRequestsPerSecond <= 0) {
    iiif.requests.maxRequestsPerSecond = kIiifRequestsPerSecond;
    iiif.connections = std::min(iiif.connections.value_or(kIiifConnections), kIiifConnections);
    told.Notice(texts::IiifPaceText(kIiifRequestsPerSecond));
  }
  return iiif;
}

// Tells what the observer is told, each status as the volume's, and keeps a volume's closing
// messages for the collection's one.
class VolumeObserver : public FetchObserver {
 public:
  VolumeObserver(FetchObserver& outer, int number, int count)
      : m_outer(outer), m_prefix(texts::VolumeOf(number, count)) {}
  void SetStatus(const Text& text) override { m_outer.SetStatus(m_prefix + text); }
  void PageDone(const PageOutcome& page) override { m_outer.PageDone(page); }
  void Notice(const Text& text) override { m_outer.Notice(text); }
  void Progress(const FetchProgress& progress) override { m_outer.Progress(progress); }
  void PaceLowered(const Text& host, double perSecond) override {
    m_outer.PaceLowered(host, perSecond);
  }

 private:
  FetchObserver& m_outer;
  Text m_prefix;
};

FetchReport FetchIiifWith(const Text& url, std::unique_ptr<FetchedManifest> fetched,
                          bool archiveItem, const FetchSettings& iiif, FetchObserver& observer,
                          EventLoop& loop, Engine& engine, int depth);

// A collection's books, one after the other on the same engine and pace, each in a folder of
// its own inside the collection's; nested collections become folders inside it.
FetchReport FetchCollection(const Text& url, const IiifCollection& collection,
                            const FetchSettings& iiif, FetchObserver& observer, EventLoop& loop,
                            Engine& engine) {
  FetchReport report;
  report.baseUrl = url;
  report.title = collection.title;
  struct Volume {
    Text url;
    Text folder;  // the collection folders it sits in, below the root
  };
  std::vector<Volume> volumes;
  bool tooLarge = false;
  // Depth first, in the order the collections list them.
  std::function<void(const IiifCollection&, const Text&, int)> gather =
      [&](const IiifCollection& from, const Text& folder, int depth) {
        for (const IiifMember& member : from.members) {
          if (tooLarge || IsCancelled(iiif, engine)) return;
          if (!member.collection) {
            if (volumes.size() >= kIiifMaxCollectionMembers) {
              tooLarge = true;
              return;
            }
            volumes.push_back({member.url, folder});
            continue;
          }
          if (depth + 1 >= kIiifMaxCollectionDepth) {
            tooLarge = true;
            return;
          }
          FetchReport quiet;
          const std::unique_ptr<FetchedManifest> nested =
              FetchManifest(member.url, iiif, engine, observer, loop, quiet, false);
          if (!nested) continue;  // a volume that cannot be listed: the others still come
          std::ifstream in(nested->file, std::ios::binary);
          const IiifCollectionRead read = ReadIiifCollection(in, nested->finalUrl, kLabelLanguage);
          if (read.error != IiifManifestError::kNone) continue;
          const Text name =
              IiifFolderName(read.collection.title.empty() ? member.label : read.collection.title,
                             IiifFallbackName(member.url));
          gather(read.collection, folder + "/" + name, depth + 1);
        }
      };
  gather(collection, Text(), 0);
  if (tooLarge || volumes.empty()) {
    AddressUnusable(report, observer,
                    Text(tooLarge ? texts::kCollectionTooLarge : texts::kCollectionEmpty),
                    texts::kManifestProblemTitle);
    return report;
  }

  const Text name = IiifFolderName(collection.title, IiifFallbackName(url));
  report.bookFolder = iiif.bookRoot.empty() ? name : iiif.bookRoot + "/" + name;
  const int count = static_cast<int>(volumes.size());
  for (int i = 0; i < count; ++i) {
    if (IsCancelled(iiif, engine)) {
      report.cancelled = true;
      break;
    }
    FetchSettings volumeSettings = iiif;
    volumeSettings.bookRoot = report.bookFolder + volumes[i].folder;
    std::error_code ignored;
    std::filesystem::create_directories(PathFromText(volumeSettings.bookRoot), ignored);
    VolumeObserver volumeObserver(observer, i + 1, count);
    report.volumes.push_back(FetchIiifWith(volumes[i].url, nullptr, false, volumeSettings,
                                           volumeObserver, loop, engine, 1));
    if (report.volumes.back().cancelled) report.cancelled = true;
  }
  if (!report.cancelled) {
    int complete = 0;
    for (const FetchReport& volume : report.volumes) complete += volume.Complete() ? 1 : 0;
    std::error_code ignored;
    const Text folderPath =
        DisplayPath(std::filesystem::absolute(PathFromText(report.bookFolder), ignored));
    observer.SetStatus(Text(report.Complete() ? texts::kDone : texts::kUnfinishedTitle));
    observer.ShowFinished(texts::CollectionMessage(complete, count, folderPath),
                          Text(report.Complete() ? texts::kDoneTitle : texts::kUnfinishedTitle),
                          report.Complete() ? kMessageIconInformation : kMessageIconWarning,
                          {folderPath, {}});
  }
  return report;
}

// The book of a manifest (fetched here, or already, as the page the address showed), or the
// books of a collection.
FetchReport FetchIiifWith(const Text& url, std::unique_ptr<FetchedManifest> fetched,
                          bool archiveItem, const FetchSettings& iiif, FetchObserver& observer,
                          EventLoop& loop, Engine& engine, int depth) {
  FetchReport report;
  report.baseUrl = url;
  if (!fetched) {
    observer.SetStatus(Text(texts::kReadingManifest));
    fetched = FetchManifest(url, iiif, engine, observer, loop, report, true, archiveItem);
    if (!fetched) return report;
  }
  IiifManifestRead read;
  {
    std::ifstream in(fetched->file, std::ios::binary);
    // Relative addresses in it are read against where it came from.
    read = ReadIiifManifest(in, fetched->finalUrl, kLabelLanguage);
  }
  if (read.error == IiifManifestError::kCollection && depth == 0) {
    std::ifstream in(fetched->file, std::ios::binary);
    const IiifCollectionRead collection = ReadIiifCollection(in, fetched->finalUrl, kLabelLanguage);
    if (collection.error == IiifManifestError::kNone) {
      return FetchCollection(url, collection.collection, iiif, observer, loop, engine);
    }
    read.error = collection.error;
    read.detail = collection.detail;
  }
  if (read.error == IiifManifestError::kNone && read.manifest.pages.empty()) {
    read.error = IiifManifestError::kNotManifest;
  }
  if (read.error != IiifManifestError::kNone) {
    Text problem = read.manifest.pages.empty() && read.detail.empty()
                       ? Text(texts::kManifestNoPages)
                       : ManifestProblemText(read);
    // A lending library's book: a manifest without an image.
    if (archiveItem) problem = Text(texts::kArchiveNoImages) + problem;
    AddressUnusable(report, observer, problem, texts::kManifestProblemTitle);
    return report;
  }

  IiifLayout layout(url, std::move(read.manifest), {iiif.pages, iiif.longestSide});
  // Pages asked for that the book does not have: nothing is made.
  if (const ChosenPages& chosen = layout.Chosen(); chosen.problem != PageRangeProblem::kNone) {
    report.rangeProblem =
        texts::PageRangeProblemText(chosen.problem, chosen.detail, chosen.chosen.size());
    observer.SetStatus(report.rangeProblem);
    observer.ShowMessage(report.rangeProblem, Text(texts::kBookFolderProblemTitle),
                         kMessageIconWarning);
    return report;
  }
  FileLock lock;
  if (!OpenBookFolder(layout, iiif, observer, loop, report, lock)) return report;
  // Kept as it came: the reader files (and a later --reader-only) read the book from it.
  if (!CopyWhole(fetched->file, report.bookFolder + "/" + kManifestName)) {
    report.failures.push_back(
        {kManifestName, url, Text(texts::kCannotWriteBookFolder), FetchError::kWriteFailed});
  }
  if (!RunStages(layout, iiif, observer, loop, report, engine)) {
    EndWithoutBook(layout, observer, report, lock);
  }
  return report;
}

FetchReport FetchIiifBook(const Text& url, std::unique_ptr<FetchedManifest> fetched,
                          bool archiveItem, const FetchSettings& settings, FetchObserver& observer,
                          EventLoop* windowLoop) {
  OwnThreadLoop ownLoop;
  EventLoop& loop = windowLoop != nullptr ? *windowLoop : ownLoop;
  const FetchSettings iiif = IiifSettings(settings, observer);
  // One engine for the manifest and the pages (and a collection's books): one schedule of
  // requests to each host.
  Engine engine(iiif.connections, nullptr, iiif.requests);
  return FetchIiifWith(url, std::move(fetched), archiveItem, iiif, observer, loop, engine, 0);
}

FetchReport FetchFlipbook(const Text& address, const FetchSettings& settings,
                          FetchObserver& observer, EventLoop* windowLoop) {
  FetchReport report;
  FlipbookLayout layout(address, {settings.pages, settings.longestSide});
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

Text ExportProblemText(Html5ExportProblem problem) {
  switch (problem) {
    case Html5ExportProblem::kNone:
      break;
    case Html5ExportProblem::kNotConfig:
      return Text(texts::kExportNotConfig);
    case Html5ExportProblem::kEncryptedPages:
      return Text(texts::kExportEncrypted);
    case Html5ExportProblem::kPassword:
      return Text(texts::kExportPassword);
    case Html5ExportProblem::kNoPages:
      return Text(texts::kExportNoPages);
    case Html5ExportProblem::kTooManyPages:
      return Text(texts::kExportTooManyPages);
  }
  return {};
}

// An HTML5 flipbook export, from its configuration fetched already.
FetchReport FetchExport(const FetchedManifest& page, const Text& pageTitle,
                        std::unique_ptr<FetchedManifest> config, Html5Export book,
                        const FetchSettings& settings, FetchObserver& observer, EventLoop& loop,
                        Engine& engine) {
  FetchReport report;
  Html5ExportLayout layout(Html5BookFolder(config->finalUrl), page.finalUrl, std::move(book),
                           pageTitle);
  FileLock lock;
  if (!OpenBookFolder(layout, settings, observer, loop, report, lock)) return report;
  // Kept as it came: the reader files read the book from it.
  // with the page that shows it, whose title names a book its configuration leaves unnamed.
  if (!CopyWhole(config->file, report.bookFolder + "/" + kHtml5ConfigName) ||
      !CopyWhole(page.file, report.bookFolder + "/" + kStartPageName)) {
    report.failures.push_back({kHtml5ConfigName, config->finalUrl,
                               Text(texts::kCannotWriteBookFolder), FetchError::kWriteFailed});
  }
  RunStages(layout, settings, observer, loop, report, engine);
  return report;
}

// The manifests a page names, each asked for once: those that are manifests (or
// collections), labelled by what they say when the page does not.
std::vector<std::pair<ManifestLink, std::unique_ptr<FetchedManifest>>> ManifestsOfPage(
    const std::vector<ManifestLink>& links, const FetchSettings& settings, Engine& engine,
    FetchObserver& observer, EventLoop& loop) {
  constexpr std::size_t kMostLooked = 20;
  std::vector<std::pair<ManifestLink, std::unique_ptr<FetchedManifest>>> found;
  for (std::size_t i = 0; i < links.size() && i < kMostLooked; ++i) {
    if (IsCancelled(settings, engine)) break;
    FetchReport quiet;
    std::unique_ptr<FetchedManifest> fetched =
        FetchManifest(links[i].url, settings, engine, observer, loop, quiet, false);
    if (!fetched) continue;
    std::ifstream in(fetched->file, std::ios::binary);
    const IiifManifestRead read = ReadIiifManifest(in, fetched->finalUrl, kLabelLanguage);
    if (read.error != IiifManifestError::kNone && read.error != IiifManifestError::kCollection) {
      continue;
    }
    ManifestLink link = links[i];
    if (link.label.empty()) {
      link.label = read.error == IiifManifestError::kNone
                       ? read.manifest.title
                       : ReadIiifCollection(in, fetched->finalUrl, kLabelLanguage).collection.title;
    }
    found.emplace_back(std::move(link), std::move(fetched));
  }
  return found;
}

// An address whose shape says nothing: the page it answers with says what it shows.
FetchReport FetchLookingAt(const Text& url, const FetchSettings& settings, FetchObserver& observer,
                           EventLoop* windowLoop) {
  FetchReport report;
  report.baseUrl = url;
  OwnThreadLoop ownLoop;
  EventLoop& loop = windowLoop != nullptr ? *windowLoop : ownLoop;
  const bool flipbookToo = PlanBook(url, url).Usable();
  std::unique_ptr<FetchedManifest> page;
  {
    Engine engine(settings.connections, nullptr, settings.requests);
    observer.SetStatus(Text(texts::kLookingAtPage));
    FetchReport quiet;
    page = FetchManifest(url, settings, engine, observer, loop, quiet, false, false,
                         kEntryPageMaxBytes);
    if (quiet.cancelled) {
      report.cancelled = true;
      return report;
    }
    if (!page) {
      // An address of the flipbook's shape is a flipbook's, as it always was.
      if (flipbookToo) return FetchFlipbook(url, settings, observer, windowLoop);
      AddressUnusable(
          report, observer,
          Text(texts::kPageNotFetched) + quiet.addressProblem + "\n" + Text(texts::kAddressShapes),
          texts::kAddressProblemTitle);
      return report;
    }
  }
  const std::optional<Bytes> bytes = ReadWholeFile(TextFromPath(page->file));
  const std::string_view content =
      bytes ? std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())
            : std::string_view();
  const PageFindings findings = ReadEntryPage(content, page->finalUrl);
  const Text shapes = "\n" + Text(texts::kAddressShapes);
  switch (findings.kind) {
    case PageKind::kJson:
      return FetchIiifBook(url, std::move(page), false, settings, observer, windowLoop);
    case PageKind::kImage:
      AddressUnusable(report, observer, Text(texts::kPageIsImage) + shapes, texts::kNoBookTitle);
      return report;
    case PageKind::kOther:
      if (flipbookToo) return FetchFlipbook(url, settings, observer, windowLoop);
      AddressUnusable(report, observer, Text(texts::kPageIsNoWebPage) + shapes,
                      texts::kNoBookTitle);
      return report;
    case PageKind::kHtml:
      break;
  }

  // The manifests the page names are asked for at the pace libraries want.
  if (!findings.manifests.empty()) {
    const FetchSettings iiif = IiifSettings(settings, observer);
    Engine engine(iiif.connections, nullptr, iiif.requests);
    auto found = ManifestsOfPage(findings.manifests, iiif, engine, observer, loop);
    if (IsCancelled(iiif, engine)) {
      report.cancelled = true;
      return report;
    }
    if (found.size() == 1) {
      return FetchIiifWith(found[0].first.url, std::move(found[0].second), false, iiif, observer,
                           loop, engine, 0);
    }
    if (found.size() > 1) {
      Text list;
      for (auto& [link, fetched] : found) {
        list += "\n# " + EscapeControls(link.label.empty() ? link.url : link.label) + "\n" +
                EscapeControls(link.url);
        report.choices.push_back(link);
      }
      AddressUnusable(report, observer,
                      texts::PageShowsSeveral(static_cast<int>(found.size())) + list,
                      texts::kNoBookTitle);
      return report;
    }
  }

  // An HTML5 flipbook export: the configuration the page loads, or one beside it.
  std::vector<Text> configs = findings.configScripts;
  const Text folder = page->finalUrl.substr(0, page->finalUrl.find_first_of("?#"));
  const Text here = folder.substr(0, folder.find_last_of('/') + 1);
  for (const char* beside : {"javascript/config.js", "mobile/javascript/config.js"}) {
    const Text candidate = here + beside;
    if (std::find(configs.begin(), configs.end(), candidate) == configs.end()) {
      configs.push_back(candidate);
    }
  }
  {
    Engine engine(settings.connections, nullptr, settings.requests);
    Html5ExportProblem problem = Html5ExportProblem::kNotConfig;
    for (const Text& configUrl : configs) {
      FetchReport quiet;
      std::unique_ptr<FetchedManifest> config = FetchManifest(
          configUrl, settings, engine, observer, loop, quiet, false, false, kEntryPageMaxBytes);
      if (quiet.cancelled) {
        report.cancelled = true;
        return report;
      }
      if (!config) continue;
      const std::optional<Bytes> script = ReadWholeFile(TextFromPath(config->file));
      if (!script) continue;
      Html5ExportRead read = ReadHtml5Export(
          std::string_view(reinterpret_cast<const char*>(script->data()), script->size()));
      problem = read.problem;
      if (read.problem == Html5ExportProblem::kNotConfig) continue;
      if (read.problem != Html5ExportProblem::kNone) break;
      return FetchExport(*page, findings.title, std::move(config), std::move(read.book), settings,
                         observer, loop, engine);
    }
    if (problem != Html5ExportProblem::kNotConfig) {
      AddressUnusable(report, observer, ExportProblemText(problem), texts::kNoBookTitle);
      return report;
    }
  }
  if (flipbookToo) return FetchFlipbook(url, settings, observer, windowLoop);
  AddressUnusable(
      report, observer,
      (findings.login ? Text(texts::kPageAsksToSignIn) : texts::PageShowsNoBook(findings.title)) +
          shapes,
      texts::kNoBookTitle);
  return report;
}

FetchReport FetchAnyBook(const Text& address, const FetchSettings& settings,
                         FetchObserver& observer, EventLoop* windowLoop) {
  const Text url = TrimAddress(address);
  // What is no clean web address is told so as a flipbook's would be.
  if (WebAddressProblem(url) != AddressProblem::kNone) {
    return FetchFlipbook(address, settings, observer, windowLoop);
  }
  const EntryByShape entry = EntryOf(url);
  switch (entry.kind) {
    case EntryKind::kFlipbook:
      return FetchFlipbook(address, settings, observer, windowLoop);
    case EntryKind::kManifest:
      return FetchIiifBook(entry.url, nullptr, entry.archiveItem, settings, observer, windowLoop);
    case EntryKind::kLook:
      break;
  }
  return FetchLookingAt(url, settings, observer, windowLoop);
}

}  // namespace

FetchReport FetchBook(const Text& address, const FetchSettings& settings, FetchObserver& observer,
                      EventLoop* windowLoop) {
  try {
    return FetchAnyBook(address, settings, observer, windowLoop);
  } catch (const std::bad_alloc&) {
    // Unwound, the run has let go of what it held: enough to say so.
    FetchReport report;
    report.runProblem = texts::kOutOfMemory;
    observer.SetStatus(Text(texts::kBookFolderProblemTitle));
    observer.ShowMessage(report.runProblem, Text(texts::kBookFolderProblemTitle),
                         kMessageIconWarning);
    return report;
  }
}

}  // namespace bf
