#include "classic/BookFetch.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/FileLock.h"
#include "base/Path.h"
#include "book/BookPlan.h"
#include "book/FileChecks.h"
#include "book/FlipbookLayout.h"
#include "classic/BorrowedConnection.h"
#include "classic/GlobalSockets.h"
#include "fetch/FetchSteps.h"
#include "fetch/Texts.h"
#include "http/FileFetch.h"
#include "http/Url.h"

namespace bf {

namespace {

// Once the disk is full every further file would fail the same way: the run asks for no more.
bool DiskFull(const FetchReport& report) {
  return std::any_of(
      report.failures.begin(), report.failures.end(),
      [](const FetchFailure& failure) { return failure.error == FetchError::kDiskFull; });
}

class Fetcher {
 public:
  Fetcher(FetchReport& report, const FetchSettings& settings)
      : m_report(report), m_settings(settings) {}

  // One file, redirects and retries included, over g_socket; records the outcome. A page
  // image must be one: anything else does not keep the page's name.
  bool Fetch(const Text& url, const Text& name, bool image, const Text& referer) {
    ++m_report.filesRequested;
    const Text localPath = m_report.bookFolder + "/" + name;
    FileResult result = Download(url, localPath, referer);
    if (result.Ok() && image && !LooksLikeImage(ReadFileHead(localPath, kImageHeadBytes))) {
      std::error_code ignored;
      std::filesystem::remove(PathFromText(localPath), ignored);
      result.error = FetchError::kNotAnImage;
    }
    if (result.Ok()) {
      ++m_report.filesFetched;
      return true;
    }
    m_report.failures.push_back({name, url,
                                 texts::FetchErrorText(result.error, result.detail, result.status,
                                                       result.waitedSeconds),
                                 result.error});
    return false;
  }

  void Refuse(const Text& name, const Text& url, const Text& reason) {
    ++m_report.filesRequested;
    m_report.failures.push_back({name, url, reason, FetchError::kNone});
  }

 private:
  FileResult Download(const Text& url, const Text& localPath, const Text& referer) {
    FileResult result;
    if (!ParseUrl(url)) {
      result.error = FetchError::kBadUrl;
      return result;
    }
    if (g_socket == nullptr) {
      result.error = FetchError::kSocketFailed;
      return result;
    }
    BorrowedSocketSource source(*g_socket, m_settings.requests.connectWaitSeconds);
    FileRequest request;
    request.url = url;
    request.localPath = localPath;
    request.referer = referer;
    request.cancel = m_settings.cancel;
    if (localPath.rfind(m_report.bookFolder + "/", 0) == 0) {
      request.baseFolder = m_report.bookFolder;
    }
    return FetchFile(source, request, m_settings.requests);
  }

  FetchReport& m_report;
  const FetchSettings& m_settings;
};

bool IsCancelled(const FetchSettings& settings) {
  return settings.cancel != nullptr && settings.cancel->Cancelled();
}

}  // namespace

FetchReport RunBookFetch(WindowServices& window, FetchObserver& observer,
                         const FetchSettings& settings) {
  FetchReport report;
  // The address is read once for the base URL and once for the folder name.
  const Text firstRead = TrimAddress(window.ReadUrlBox());
  FlipbookLayout layout(firstRead, TrimAddress(window.ReadUrlBox()));

  if (!StartReport(observer, settings, layout, report)) return report;

  observer.SetStatus(Text(texts::kMakingFolders));
  window.Pause(1500);
  window.ProcessPendingEvents();

  FileLock lock;
  if (!PrepareBookFolder(observer, nullptr, settings, layout, report, lock)) return report;

  observer.SetStatus(StageStatusText(*layout.NextStatus()));
  window.ProcessPendingEvents();

  Fetcher fetcher(report, settings);
  // The start page comes from a third read of the address.
  layout.SetStartPage(TrimAddress(window.ReadUrlBox()));
  const Text referer = settings.requests.referer.value_or(layout.BookPage());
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
    if (!fetch(first.files[i])) outcome.failed.push_back(first.files[i].name);
  }

  observer.SetStatus(StageStatusText(*layout.NextStatus()));
  outcome.stopped = IsCancelled(settings);
  const Stage pages = DiskFull(report) ? Stage() : layout.NextStage(report.bookFolder, outcome);
  RecordFindings(report, pages);
  const int count = static_cast<int>(pages.files.size());
  for (int i = 1; i <= count && !IsCancelled(settings) && !DiskFull(report); ++i) {
    const StageFile& file = pages.files[i - 1];
    if (file.refusal == FileRefusal::kNone) {
      // Names in deeper folders than pages/ need their folders too; the name is plain, so
      // they all lie inside the book folder.
      const std::filesystem::path parent =
          PathFromText(report.bookFolder + "/" + file.name).parent_path();
      std::error_code ignored;
      std::filesystem::create_directories(parent, ignored);
    }
    const bool fetched = fetch(file);
    observer.PageDone({i, count, file.name, fetched});
    window.ProcessPendingEvents();
  }
  report.cancelled = IsCancelled(settings);

  FinishBookFetch(observer, nullptr, settings, report);
  return report;
}

}  // namespace bf
