#include "fetch/FetchSteps.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>

#include "base/Path.h"
#include "book/IiifManifest.h"
#include "fetch/BookMark.h"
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

// Some pages asked for: the reader files hold the pages the folder has (these and those of
// runs before), each still called by its place in the whole book.
void KeepPagesHeld(ReaderBook& book) {
  const bool labelled = book.pageLabels.size() == book.pages.size();
  std::vector<Text> pages, labels;
  for (std::size_t i = 0; i < book.pages.size(); ++i) {
    std::error_code ec;
    if (!fs::is_regular_file(book.folder / PathFromText(book.pages[i]), ec)) continue;
    pages.push_back(book.pages[i]);
    const Text label = labelled ? book.pageLabels[i] : Text();
    labels.push_back(label.empty() ? std::to_string(i + 1) : label);
  }
  book.pages = std::move(pages);
  book.pageLabels = std::move(labels);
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

namespace {

// Tries one folder for the book: made, locked (waiting a moment for another run to end), and
// holding nothing or this book.
enum class Tried { kTaken, kAnotherBook, kFailed };

Tried TryBookFolder(EventLoop* loop, const FetchSettings& settings, const BookIdentity& book,
                    const Text& folderPath, FileLock& lock, FileLock::Outcome& locked) {
  // Another book's folder is passed by at once, whoever holds it now.
  if (WhatFolderHolds(folderPath, book) == FolderHolds::kAnotherBook) {
    return Tried::kAnotherBook;
  }
  const fs::path folder = PathFromText(folderPath);
  std::error_code made;
  fs::create_directory(folder, made);
  std::error_code unused;
  locked = FileLock::Outcome::kCannotWrite;
  if (!made || fs::is_directory(folder, unused)) {
    // The lock file is also the check that the folder takes files at all.
    const Text lockPath = folderPath + "/" + kBookLockName;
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
  } else if (made == std::errc::filename_too_long || NameTooLong(folderPath)) {
    locked = FileLock::Outcome::kNameTooLong;
  }
  if (locked != FileLock::Outcome::kLocked) return Tried::kFailed;
  // Looked at again under the lock: the run that held it may have made it another book's.
  if (WhatFolderHolds(folderPath, book) == FolderHolds::kAnotherBook) {
    lock.Release();
    return Tried::kAnotherBook;
  }
  return MarkBookFolder(folderPath, book) ? Tried::kTaken : Tried::kFailed;
}

// Folders "name (2)" to "name (N)" are tried for a book whose name is another's.
constexpr int kMostNumberedFolders = 100;

}  // namespace

bool PrepareBookFolder(FetchObserver& observer, EventLoop* loop, const FetchSettings& settings,
                       const BookLayout& layout, FetchReport& report, FileLock& lock) {
  const BookIdentity book = layout.Identity();
  const Text named = report.bookFolder;
  const Text name = layout.Plan().folderName;
  FileLock::Outcome locked = FileLock::Outcome::kCannotWrite;
  Tried tried = Tried::kAnotherBook;
  for (int number = 1; number <= kMostNumberedFolders && tried == Tried::kAnotherBook; ++number) {
    if (number > 1) {
      const Text numbered = NumberedFolderName(name, number);
      report.bookFolder = settings.bookRoot.empty() ? numbered : settings.bookRoot + "/" + numbered;
    }
    tried = TryBookFolder(loop, settings, book, report.bookFolder, lock, locked);
  }
  if (tried == Tried::kTaken) {
    if (report.bookFolder != named) {
      // The book's own folder name, then why it is not the one its title gives.
      report.notes.push_back(
          {TextFromPath(PathFromText(report.bookFolder).filename()), Text(),
           texts::FolderHoldsAnotherBook(TextFromPath(PathFromText(named).filename())),
           FetchError::kNone});
    }
    for (const Text& subfolder : layout.Subfolders())
      MakeDirectory(report.bookFolder + "/" + subfolder);
    return true;
  }
  // Stopped while another run held the book: the user asked to stop, not to be told.
  if (locked == FileLock::Outcome::kBusy && settings.cancel != nullptr &&
      settings.cancel->Cancelled()) {
    report.cancelled = true;
    return false;
  }
  switch (locked) {
    case FileLock::Outcome::kLocked:
    case FileLock::Outcome::kCannotWrite:
      report.folderProblem = Text(texts::kCannotWriteBookFolder) + report.bookFolder;
      break;
    case FileLock::Outcome::kBusy:
      report.folderProblem = texts::kBookInUse;
      break;
    case FileLock::Outcome::kNameTooLong:
      report.folderProblem = Text(texts::kNameTooLong) + report.bookFolder;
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
    case StageStatus::kImageInfo:
      return texts::kReadingImageInfo;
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
    case FileRefusal::kCanvasBodyUnreadable:
      return texts::kCanvasBodyUnreadable;
  }
  return "";
}

Text NoteText(const StageNote& note) {
  switch (note.kind) {
    case StageNoteKind::kSmallerThanCanvas:
      return Text(texts::kSmallerThanCanvas);
    case StageNoteKind::kCanvasWithoutImage:
      return Text(texts::kCanvasWithoutImage);
    case StageNoteKind::kWholeImageForPart:
      return Text(texts::kWholeImageForPart);
    case StageNoteKind::kServerCapped:
      return texts::ServerCappedText(note.width, note.height, note.imageWidth, note.imageHeight);
    case StageNoteKind::kTooLargeToJoin:
      return texts::TooLargeToJoinText(note.width, note.height, note.imageWidth, note.imageHeight);
    case StageNoteKind::kImageInfoUnusable:
      return texts::ImageInfoUnusableText(note.detail);
  }
  return {};
}

void RecordFindings(FetchReport& report, const Stage& stage) {
  for (const StageFile& finding : stage.findings) {
    report.failures.push_back(
        {finding.name, finding.url, RefusalText(finding.refusal), FetchError::kNone});
  }
  for (const StageNote& note : stage.notes) {
    report.notes.push_back({note.name, note.url, NoteText(note), FetchError::kNone});
  }
}

void FinishBookFetch(FetchObserver& observer, EventLoop* loop,
                     const FetchSettings& settings, FetchReport& report) {
  const ReaderFormats& reader = settings.reader;
  if (!report.cancelled && (reader.html || reader.pdf || reader.cbz)) {
    observer.SetStatus(Text(texts::kWritingReader));
    if (std::optional<ReaderBook> book = ReaderBookIn(report.bookFolder)) {
      if (settings.pages) KeepPagesHeld(*book);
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
