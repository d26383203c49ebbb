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
#include "fetch/FetchSteps.h"
#include "fetch/PlacedPages.h"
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
      m_progress.bytes = m_bytes;
      m_observer.Progress(m_progress);
      return finished;
    });
    m_engine.Join();
    return outcomes;
  }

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
    } else {
      report.failures.push_back({slot.name, slot.url,
                                 texts::FetchErrorText(outcome->error, outcome->detail,
                                                       outcome->status, outcome->waitedSeconds),
                                 outcome->error});
      failed.push_back(slot.name);
    }
  }
  return failed;
}

// The layout's stages on the engine into the prepared book folder, then the reader files.
void RunStages(BookLayout& layout, const FetchSettings& settings, FetchObserver& observer,
               EventLoop& loop, FetchReport& report, Engine& engine) {
  ValidatorStore validators(report.bookFolder);
  engine.UseValidators(&validators);
  Runner runner(loop, observer, engine, settings.cancel);

  const Text referer = settings.requests.referer.value_or(layout.BookPage());
  StageOutcome outcome;
  bool first = true;
  while (const std::optional<StageStatus> status = layout.NextStatus()) {
    // A full disk stops the run: the files after would only fail the same way.
    if (!first && (IsCancelled(settings, engine) || engine.DiskFull())) break;
    first = false;
    outcome.stopped = IsCancelled(settings, engine);
    const Stage stage = layout.NextStage(report.bookFolder, outcome);
    // No page list arrived: there are no pages to say are coming.
    if (*status != StageStatus::kPages || !stage.files.empty() || !stage.findings.empty()) {
      observer.SetStatus(StageStatusText(*status));
    }
    RecordFindings(report, stage);
    for (const RemovedPage& page : SettlePlacedPages(report.bookFolder, stage, validators)) {
      report.notes.push_back({page.name, page.url, Text(texts::kPageRemoved), FetchError::kNone});
    }
    std::vector<Slot> slots;
    std::vector<FileJob> jobs;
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
      slots.push_back({file.name, file.url, jobs.size(), Text()});
      jobs.push_back({file.url, file.name, report.bookFolder + "/" + file.name,
                      file.withReferer ? referer : Text(), file.image, file.addressBound, 0,
                      file.fallbackUrl});
    }
    Runner::OnDone onDone;
    if (*status == StageStatus::kPages) {
      const int count = static_cast<int>(slots.size());
      int done = count - static_cast<int>(jobs.size());  // refused names are done already
      runner.Progress().pages = count;
      runner.Progress().pagesDone = done;
      std::vector<Text> names;
      for (const FileJob& job : jobs) names.push_back(job.name);
      onDone = [&runner, &observer, count, done, names = std::move(names)](
                   std::size_t index, const FileOutcome& fileOutcome) mutable {
        if (fileOutcome.error == FetchError::kCancelled) return;
        runner.Progress().pagesDone = ++done;
        observer.PageDone(done, count, names[index], fileOutcome.Ok());
      };
    }
    outcome.failed = Record(report, slots, runner.Run(std::move(jobs), onDone));
  }
  validators.Save();
  engine.UseValidators(nullptr);
  report.cancelled = IsCancelled(settings, engine);

  FinishBookFetch(observer, &loop, settings, report);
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

// IIIF image servers of large libraries block clients that ask fast (one blocks for minutes
// after 10 requests in 10 s): unless told otherwise, a request every 1.25 s to each host, over
// at most two connections.
constexpr double kIiifRequestsPerSecond = 0.8;
constexpr int kIiifConnections = 2;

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
  FileJob job{url, kManifestName, TextFromPath(fetched->file),
              settings.requests.referer.value_or(Text()), false};
  job.maxFileSize = static_cast<std::int64_t>(maxBytes);
  const std::vector<std::optional<FileOutcome>> outcomes = runner.Run({job}, {});
  if (IsCancelled(settings, engine) || !outcomes[0] ||
      outcomes[0]->error == FetchError::kCancelled) {
    report.cancelled = true;
    return nullptr;
  }
  // Without its manifest the address names no book yet: nothing is created.
  if (!outcomes[0]->Ok()) {
    const FileOutcome& outcome = *outcomes[0];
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
  fetched->finalUrl = outcomes[0]->finalUrl.empty() ? url : outcomes[0]->finalUrl;
  return fetched;
}

// Large libraries are asked slowly unless the run says how fast.
FetchSettings IiifSettings(const FetchSettings& settings) {
  FetchSettings iiif = settings;
  if (iiif.requests.maxRequestsPerSecond <= 0) {
    iiif.requests.maxRequestsPerSecond = kIiifRequestsPerSecond;
    iiif.connections = std::min(iiif.connections.value_or(kIiifConnections), kIiifConnections);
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
  void PageDone(int index, int count, const Text& name, bool fetched) override {
    m_outer.PageDone(index, count, name, fetched);
  }
  void Progress(const FetchProgress& progress) override { m_outer.Progress(progress); }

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

  IiifLayout layout(url, std::move(read.manifest));
  FileLock lock;
  if (!OpenBookFolder(layout, iiif, observer, loop, report, lock)) return report;
  // Kept as it came: the reader files (and a later --reader-only) read the book from it.
  if (!CopyWhole(fetched->file, report.bookFolder + "/" + kManifestName)) {
    report.failures.push_back(
        {kManifestName, url, Text(texts::kCannotWriteBookFolder), FetchError::kWriteFailed});
  }
  RunStages(layout, iiif, observer, loop, report, engine);
  return report;
}

FetchReport FetchIiifBook(const Text& url, std::unique_ptr<FetchedManifest> fetched,
                          bool archiveItem, const FetchSettings& settings, FetchObserver& observer,
                          EventLoop* windowLoop) {
  OwnThreadLoop ownLoop;
  EventLoop& loop = windowLoop != nullptr ? *windowLoop : ownLoop;
  const FetchSettings iiif = IiifSettings(settings);
  // One engine for the manifest and the pages (and a collection's books): one schedule of
  // requests to each host.
  Engine engine(iiif.connections, nullptr, iiif.requests);
  return FetchIiifWith(url, std::move(fetched), archiveItem, iiif, observer, loop, engine, 0);
}

FetchReport FetchFlipbook(const Text& address, const FetchSettings& settings,
                          FetchObserver& observer, EventLoop* windowLoop) {
  FetchReport report;
  FlipbookLayout layout(address);
  OwnThreadLoop ownLoop;
  EventLoop& loop = windowLoop != nullptr ? *windowLoop : ownLoop;
  FileLock lock;
  if (!OpenBookFolder(layout, settings, observer, loop, report, lock)) return report;
  Engine engine(settings.connections, nullptr, settings.requests);
  RunStages(layout, settings, observer, loop, report, engine);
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
    const FetchSettings iiif = IiifSettings(settings);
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
