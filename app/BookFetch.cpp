/*
 * Runs one book fetch on the calling thread: it reads the address and builds a FlipbookLayout,
 * StartReport checks the layout's plan and names the book folder, and PrepareBookFolder creates
 * that folder and takes its lock. Two stages of files are then fetched: first the start page and
 * fixed files, then the page stage the layout gives for the book folder and the first stage's
 * outcome. Fetcher sends each file and records it in the one FetchReport that every step writes
 * to. Between files, a stop request or a full disk ends the requests, and FinishBookFetch writes
 * the reader files and shows the final message.
 */
#include "app/BookFetch.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "app/ReaderFiles.h"
#include "app/Texts.h"
#include "base/Path.h"
#include "base/Utf8.h"
#include "book/BookPlan.h"
#include "book/FlipbookLayout.h"
#include "http/FileFetch.h"
#include "http/Url.h"
#include "net/GlobalSockets.h"

namespace bf {

namespace {

namespace fs = std::filesystem;

// Held by the run that fetches the book; removed when it ends.
constexpr const char* kBookLockName = ".bookfetch-lock";

// Once the disk is full every further file would fail the same way: the run asks for no more.
bool DiskFull(const FetchReport& report) {
  // True as soon as any recorded failure is kDiskFull, wherever it sits in the list; an empty list
  // gives false.
  return std::any_of(
      report.failures.begin(), report.failures.end(),
      [](const FetchFailure& failure) { return failure.error == FetchError::kDiskFull; });
}

// Errors, an existing folder among them, are ignored; create_directory makes only the last level,
// so the parent has to exist already.
void MakeDirectory(const Text& path) {
  std::error_code ignored;
  std::filesystem::create_directory(PathFromText(path), ignored);
}

// Holds references to the report and settings, so it must not outlive them. Each Fetch or Refuse
// call adds one to filesRequested and then either one to filesFetched or one entry to failures.
class Fetcher {
 public:
  Fetcher(FetchReport& report, const FetchSettings& settings)
      : m_report(report), m_settings(settings) {}

  // One file, redirects and retries included, over g_socket; records the outcome. A page
  // image must be one: anything else does not keep the page's name.
  bool Fetch(const Text& url, const Text& name, bool image, const Text& referer) {
    ++m_report.filesRequested;
    // The name may hold subfolders, e.g. "pages/3.jpg", so the path lies below the book folder.
    const Text localPath = m_report.bookFolder + "/" + name;
    FileFetchResult result = Download(url, localPath, referer);
    // Only a download that succeeded and was asked for as an image has its first kImageHeadBytes
    // checked; a file that fails is deleted and the result becomes kNotAnImage, so it falls into
    // the failure branch below.
    if (result.Ok() && image && !LooksLikeImage(ReadFileHead(localPath, kImageHeadBytes))) {
      std::error_code ignored;
      std::filesystem::remove(PathFromText(localPath), ignored);
      result.error = FetchError::kNotAnImage;
    }
    if (result.Ok()) {
      ++m_report.filesFetched;
      return true;
    }
    // Entry order: name, address, readable reason, error code.
    m_report.failures.push_back({name, url,
                                 texts::FetchErrorText(result.error, result.detail, result.status,
                                                       result.waitedSeconds),
                                 result.error});
    return false;
  }

  // Counted as requested, but no request is made; error kNone is what marks the entry as refused
  // rather than failed.
  void Refuse(const Text& name, const Text& url, const Text& reason) {
    ++m_report.filesRequested;
    m_report.failures.push_back({name, url, reason, FetchError::kNone});
  }

 private:
  // An unparsable address or a missing global socket fails here, before any connection is tried.
  FileFetchResult Download(const Text& url, const Text& localPath, const Text& referer) {
    FileFetchResult result;
    if (!ParseUrl(url)) {
      result.error = FetchError::kBadUrl;
      return result;
    }
    if (g_socket == nullptr) {
      result.error = FetchError::kSocketFailed;
      return result;
    }
    FreshConnectionSource source(g_socket);
    FileFetchOptions options;
    options.localPath = localPath;
    options.referer = referer;
    options.userAgent = m_settings.userAgent;
    // Points into the settings, so the settings must outlive the FetchFile call.
    options.cookies = &m_settings.cookies;
    options.retry = m_settings.retry;
    options.cancel = m_settings.cancel;
    options.limits = m_settings.limits;
    // rfind at position 0 is a prefix test; paths built by Fetch always start with the book folder
    // and a slash, so they always pass it.
    if (localPath.rfind(m_report.bookFolder + "/", 0) == 0) {
      options.baseFolder = m_report.bookFolder;
    }
    return FetchFile(source, url, options);
  }

  FetchReport& m_report;
  const FetchSettings& m_settings;
};

// Without a token a run is never cancelled.
bool IsCancelled(const FetchSettings& settings) {
  return settings.cancel != nullptr && settings.cancel->Cancelled();
}

}  // namespace

bool StartReport(WindowServices& window, FetchObserver& observer, const FetchSettings& settings,
                 const BookLayout& layout, FetchReport& report) {
  const BookPlan& plan = layout.Plan();
  // Set before the check, so even an unusable report carries the base URL.
  report.baseUrl = plan.baseUrl;
  // Without a host or a book folder the files would go nowhere useful, or to the root of
  // the file system: say so and touch nothing.
  if (!plan.Usable()) {
    report.addressUnusable = true;
    report.addressProblem = texts::AddressProblemText(plan.problem, plan.folderName);
    observer.SetStatus(texts::kAddressProblemTitle);
    window.ShowMessage(report.addressProblem, texts::kAddressProblemTitle, kMessageIconWarning);
    return false;
  }
  // E.g. root "/data/books" and folder name "vol7" give "/data/books/vol7"; with an empty root the
  // folder is relative to the current directory.
  report.bookFolder =
      settings.bookRoot.empty() ? plan.folderName : settings.bookRoot + "/" + plan.folderName;
  return true;
}

bool PrepareBookFolder(WindowServices& window, FetchObserver& observer,
                       const FetchSettings& settings, const BookLayout& layout,
                       FetchReport& report, FileLock& lock) {
  const fs::path folder = PathFromText(report.bookFolder);
  std::error_code made;
  fs::create_directory(folder, made);
  std::error_code unused;
  FileLock::Outcome locked = FileLock::Outcome::kCannotWrite;
  // Goes on when create_directory reported no error or a folder stands there anyway; otherwise
  // only a name that is too long is told apart, and every other failure stays kCannotWrite.
  if (!made || fs::is_directory(folder, unused)) {
    // The lock file is also the check that the folder takes files at all.
    const Text lockPath = report.bookFolder + "/" + kBookLockName;
    // With the default wait of 3000 ms and a 100 ms sleep, a busy lock is tried about 30 times; at
    // least one try always happens.
    const auto until = std::chrono::steady_clock::now() + settings.bookLockWait;
    // A live window keeps serving its events while another run holds the book.
    window.RunAside([&] {
      for (;;) {
        locked = lock.TryLock(lockPath);
        if (locked != FileLock::Outcome::kBusy || std::chrono::steady_clock::now() >= until ||
            (settings.cancel != nullptr && settings.cancel->Cancelled())) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  } else if (made == std::errc::filename_too_long || NameTooLong(report.bookFolder)) {
    locked = FileLock::Outcome::kNameTooLong;
  }
  // Stopped while another run held the book: the user asked to stop, not to be told.
  if (locked == FileLock::Outcome::kBusy && settings.cancel != nullptr &&
      settings.cancel->Cancelled()) {
    report.cancelled = true;
    return false;
  }
  // Only kLocked goes on to fetch; the subfolders are made without checking, and every other
  // outcome sets folderProblem and shows it once.
  switch (locked) {
    case FileLock::Outcome::kLocked:
      for (const Text& subfolder : layout.Subfolders())
        MakeDirectory(report.bookFolder + "/" + subfolder);
      return true;
    case FileLock::Outcome::kBusy:
      report.folderProblem = texts::kBookInUse;
      break;
    case FileLock::Outcome::kNameTooLong:
      report.folderProblem = Text(texts::kNameTooLong) + report.bookFolder;
      break;
    case FileLock::Outcome::kCannotWrite:
      report.folderProblem = Text(texts::kCannotWriteBookFolder) + report.bookFolder;
      break;
  }
  observer.SetStatus(texts::kBookFolderProblemTitle);
  window.ShowMessage(report.folderProblem, texts::kBookFolderProblemTitle, kMessageIconWarning);
  return false;
}

const char* StageStatusText(StageStatus status) {
  switch (status) {
    case StageStatus::kSupportFiles:
      return texts::kFetchingFiles;
    case StageStatus::kPages:
      return texts::kFetchingPages;
  }
  // Reached only for a value outside the listed ones.
  return texts::kFetchingFiles;
}

const char* RefusalText(FileRefusal refusal) {
  switch (refusal) {
    case FileRefusal::kNone:
      break;
    case FileRefusal::kAddressCleared:
      return texts::kAddressCleared;
    case FileRefusal::kNameLeavesFolder:
      return texts::kNameLeavesFolder;
    case FileRefusal::kNameHasControl:
      return texts::kNameHasControl;
    case FileRefusal::kNoPagesInList:
      return texts::kNoPagesInList;
  }
  // kNone, and any value outside the listed ones, give an empty reason.
  return "";
}

void RecordFindings(FetchReport& report, const Stage& stage) {
  // Findings are added as failures with error kNone, and filesRequested is not changed.
  for (const StageFile& finding : stage.findings) {
    report.failures.push_back(
        {finding.name, finding.url, RefusalText(finding.refusal), FetchError::kNone});
  }
}

void FinishBookFetch(WindowServices& window, FetchObserver& observer,
                     const FetchSettings& settings, FetchReport& report) {
  const ReaderFormats& reader = settings.reader;
  // Reader files are written only when the run was not stopped, at least one format was asked for,
  // and ReaderBookIn finds a book in the folder.
  if (!report.cancelled && (reader.html || reader.pdf || reader.cbz)) {
    observer.SetStatus(texts::kWritingReader);
    if (const std::optional<ReaderBook> book = ReaderBookIn(report.bookFolder)) {
      // A big book's PDF takes seconds; the window stays live meanwhile, and a stop request
      // gives up the file under way.
      window.RunAside([&] { report.reader = WriteReader(*book, reader, settings.cancel); });
      // report.reader is set inside RunAside, so it holds a value here.
      if (report.reader->cancelled) report.cancelled = true;
    }
  }
  std::error_code ignored;
  const Text folderPath =
      DisplayPath(std::filesystem::absolute(PathFromText(report.bookFolder), ignored));
  const Text readerMessage = report.reader ? texts::ReaderMessage(*report.reader, folderPath) : "";

  // A complete run gets an information message, and the saved-in line only when a root was set. An
  // incomplete run that was not stopped gets a warning listing the failures. A stopped run gets no
  // message, and the status stays as it was.
  if (report.Complete()) {
    observer.SetStatus(texts::kDone);
    Text message = texts::kDoneMessage;
    if (!settings.bookRoot.empty()) message += "\n" + Text(texts::kSavedIn) + DisplayPath(PathFromText(report.bookFolder));
    window.ShowMessage(message + readerMessage, texts::kDoneTitle, kMessageIconInformation);
  } else if (!report.cancelled) {
    std::vector<texts::NamedFailure> named;
    for (const FetchFailure& failure : report.failures)
      named.push_back({failure.name, failure.reason});
    // The count takes in refused files and findings as well as failed downloads.
    observer.SetStatus(texts::UnfinishedStatus(static_cast<int>(report.failures.size())));
    window.ShowMessage(
        texts::UnfinishedMessage(report.filesRequested, named, folderPath) + readerMessage,
        texts::kUnfinishedTitle, kMessageIconWarning);
  }
}

FetchReport RunBookFetch(WindowServices& window, FetchObserver& observer,
                         const FetchSettings& settings) {
  FetchReport report;
  // The address is read once for the base URL and once for the folder name.
  const Text firstRead = TrimAddress(window.ReadUrlBox());
  FlipbookLayout layout(firstRead, TrimAddress(window.ReadUrlBox()));

  if (!StartReport(window, observer, settings, layout, report)) return report;

  observer.SetStatus(texts::kMakingFolders);
  window.Pause(1500);
  window.ProcessPendingEvents();

  // Declared here so the lock lasts through the page fetch and the reader files until the function
  // returns.
  FileLock lock;
  if (!PrepareBookFolder(window, observer, settings, layout, report, lock)) return report;

  observer.SetStatus(StageStatusText(*layout.NextStatus()));
  window.ProcessPendingEvents();

  Fetcher fetcher(report, settings);
  // The start page comes from a third read of the address.
  layout.SetStartPage(TrimAddress(window.ReadUrlBox()));
  // A referer set in the settings wins even when it is empty, which sends none; otherwise the
  // layout's book page is used.
  const Text referer = settings.referer.value_or(layout.BookPage());
  // A refused file is recorded with no request; a file without withReferer is sent an empty
  // referer.
  auto fetch = [&](const StageFile& file) {
    if (file.refusal != FileRefusal::kNone) {
      fetcher.Refuse(file.name, file.url, RefusalText(file.refusal));
      return false;
    }
    return fetcher.Fetch(file.url, file.name, file.image, file.withReferer ? referer : Text());
  };

  StageOutcome outcome;
  const Stage first = layout.NextStage(report.bookFolder, outcome);
  for (std::size_t i = 0; i < first.files.size(); ++i) {
    // The start page is always asked for.
    if (i > 0 && (IsCancelled(settings) || DiskFull(report))) break;
    // Failed names go into the outcome that the layout reads for the next stage.
    if (!fetch(first.files[i])) outcome.failed.push_back(first.files[i].name);
  }

  observer.SetStatus(StageStatusText(*layout.NextStatus()));
  // Set before the page stage is asked for, so the layout knows whether the run was stopped.
  outcome.stopped = IsCancelled(settings);
  // With the disk full no page stage is read, so no findings are recorded and no page is
  // requested.
  const Stage pages = DiskFull(report) ? Stage() : layout.NextStage(report.bookFolder, outcome);
  RecordFindings(report, pages);
  const int count = static_cast<int>(pages.files.size());
  // i is 1-based for PageDone: 40 pages give calls (1,40) to (40,40). Stop and disk-full are
  // checked before each page.
  for (int i = 1; i <= count && !IsCancelled(settings) && !DiskFull(report); ++i) {
    const StageFile& file = pages.files[i - 1];
    // Refused names get no folders made for them.
    if (file.refusal == FileRefusal::kNone) {
      // Names in deeper folders than pages/ need their folders too; the name is plain, so
      // they all lie inside the book folder.
      const std::filesystem::path parent =
          PathFromText(report.bookFolder + "/" + file.name).parent_path();
      std::error_code ignored;
      std::filesystem::create_directories(parent, ignored);
    }
    observer.PageDone(i, count, file.name, fetch(file));
    window.ProcessPendingEvents();
  }
  // Read again after the loop, so a stop made during the last page counts; it also skips the
  // reader files and the final message.
  report.cancelled = IsCancelled(settings);

  FinishBookFetch(window, observer, settings, report);
  return report;
}

}  // namespace bf
