#include "fetch/FetchSteps.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/Path.h"
#include "fetch/ReaderFiles.h"
#include "fetch/Texts.h"

namespace bf {

namespace {

namespace fs = std::filesystem;

// Held by the run that fetches the book; removed when it ends.
constexpr const char* kBookLockName = ".bookfetch-lock";

void MakeDirectory(const Text& path) {
  std::error_code ignored;
  std::filesystem::create_directory(PathFromText(path), ignored);
}

// On a window's loop, a thread of its own; else here.
void RunAside(EventLoop* loop, const std::function<void()>& work) {
  if (loop != nullptr) {
    loop->RunAside(work);
  } else {
    work();
  }
}

}  // namespace

bool StartReport(FetchObserver& observer, const FetchSettings& settings,
                 const BookLayout& layout, FetchReport& report) {
  const BookPlan& plan = layout.Plan();
  report.baseUrl = plan.baseUrl;
  // Without a host or a book folder the files would go nowhere useful, or to the root of
  // the file system: say so and touch nothing.
  if (!plan.Usable()) {
    report.addressUnusable = true;
    report.addressProblem = texts::AddressProblemText(plan.problem, plan.folderName);
    observer.SetStatus(Text(texts::kAddressProblemTitle));
    observer.ShowMessage(report.addressProblem, Text(texts::kAddressProblemTitle),
                         kMessageIconWarning);
    return false;
  }
  report.bookFolder =
      settings.bookRoot.empty() ? plan.folderName : settings.bookRoot + "/" + plan.folderName;
  return true;
}

bool PrepareBookFolder(FetchObserver& observer, EventLoop* loop,
                       const FetchSettings& settings, const BookLayout& layout,
                       FetchReport& report, FileLock& lock) {
  const fs::path folder = PathFromText(report.bookFolder);
  std::error_code made;
  fs::create_directory(folder, made);
  std::error_code unused;
  FileLock::Outcome locked = FileLock::Outcome::kCannotWrite;
  if (!made || fs::is_directory(folder, unused)) {
    // The lock file is also the check that the folder takes files at all.
    const Text lockPath = report.bookFolder + "/" + kBookLockName;
    const auto until = std::chrono::steady_clock::now() + settings.bookLockWait;
    // A live window keeps serving its events while another run holds the book.
    RunAside(loop, [&] {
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
  observer.SetStatus(Text(texts::kBookFolderProblemTitle));
  observer.ShowMessage(report.folderProblem, Text(texts::kBookFolderProblemTitle),
                       kMessageIconWarning);
  return false;
}

const char* StageStatusText(StageStatus status) {
  switch (status) {
    case StageStatus::kSupportFiles:
      return texts::kFetchingFiles;
    case StageStatus::kPages:
      return texts::kFetchingPages;
  }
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
    case FileRefusal::kCanvasImageUnusable:
      return texts::kCanvasImageUnusable;
  }
  return "";
}

void RecordFindings(FetchReport& report, const Stage& stage) {
  for (const StageFile& finding : stage.findings) {
    report.failures.push_back(
        {finding.name, finding.url, RefusalText(finding.refusal), FetchError::kNone});
  }
  for (const StageNote& note : stage.notes) {
    report.notes.push_back({note.name, note.url,
                            note.kind == StageNoteKind::kSmallerThanCanvas
                                ? Text(texts::kSmallerThanCanvas)
                                : Text(texts::kCanvasWithoutImage),
                            FetchError::kNone});
  }
}

void FinishBookFetch(FetchObserver& observer, EventLoop* loop,
                     const FetchSettings& settings, FetchReport& report) {
  const ReaderFormats& reader = settings.reader;
  if (!report.cancelled && (reader.html || reader.pdf || reader.cbz)) {
    observer.SetStatus(Text(texts::kWritingReader));
    if (const std::optional<ReaderBook> book = ReaderBookIn(report.bookFolder)) {
      // A big book's PDF takes seconds; the window stays live meanwhile, and a stop request
      // gives up the file under way.
      RunAside(loop, [&] { report.reader = WriteReader(*book, reader, settings.cancel); });
      if (report.reader->cancelled) report.cancelled = true;
    }
  }
  std::error_code ignored;
  const Text folderPath =
      DisplayPath(std::filesystem::absolute(PathFromText(report.bookFolder), ignored));
  const Text readerMessage = report.reader ? texts::ReaderMessage(*report.reader, folderPath) : "";
  FinishedBook finished{folderPath, {}};
  if (report.reader && std::find(report.reader->written.begin(), report.reader->written.end(),
                                 Text(kViewerFileName)) != report.reader->written.end()) {
    finished.viewer = DisplayPath(PathFromText(folderPath) / kViewerFileName);
  }

  // What happened, when the fetch counted it: pages, size and time, or nothing changed.
  const Text tally =
      report.tally ? "\n" + texts::TallyText(*report.tally, report.filesFetched) : Text();
  if (report.Complete()) {
    observer.SetStatus(Text(texts::kDone));
    Text message = Text(texts::kDoneMessage) + tally;
    if (!settings.bookRoot.empty()) message += "\n" + Text(texts::kSavedIn) + DisplayPath(PathFromText(report.bookFolder));
    observer.ShowFinished(message + readerMessage, Text(texts::kDoneTitle), kMessageIconInformation,
                          finished);
  } else if (!report.cancelled) {
    std::vector<texts::NamedFailure> named;
    for (const FetchFailure& failure : report.failures)
      named.push_back({failure.name, failure.reason});
    observer.SetStatus(texts::UnfinishedStatus(static_cast<int>(report.failures.size())));
    Text message = texts::UnfinishedMessage(report.filesRequested, named, folderPath);
    if (report.tally)
      message = texts::TallyText(*report.tally, report.filesFetched) + "\n" + message;
    observer.ShowFinished(message + readerMessage, Text(texts::kUnfinishedTitle),
                          kMessageIconWarning, finished);
  }
}

}  // namespace bf
