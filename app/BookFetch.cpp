#include "app/BookFetch.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/ReaderFiles.h"
#include "app/Texts.h"
#include "base/Path.h"
#include "book/BookPlan.h"
#include "http/HttpDownload.h"
#include "http/HttpTransfer.h"
#include "http/SocketConnection.h"
#include "http/Url.h"
#include "net/GlobalSockets.h"

namespace bf {

namespace {

void MakeDirectory(const Text& path) {
  std::error_code ignored;
  std::filesystem::create_directory(PathFromText(path), ignored);
}

Bytes ReadWholeFile(const Text& path) {
  std::ifstream in(PathFromText(path), std::ios::binary);
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Fetcher {
 public:
  explicit Fetcher(FetchReport& report) : m_report(report) {}

  // One file with the call shape every file of a book uses (over g_socket, closed after);
  // records the outcome.
  bool Fetch(const Text& url, const Text& name) {
    ++m_report.filesRequested;
    const FetchError error = Download(url, m_report.bookFolder + "/" + name);
    if (error == FetchError::kNone) {
      ++m_report.filesFetched;
      return true;
    }
    m_report.failures.push_back({name, url, texts::FetchErrorText(error), error});
    return false;
  }

  void Refuse(const Text& name, const Text& url, const Text& reason) {
    ++m_report.filesRequested;
    m_report.failures.push_back({name, url, reason, FetchError::kNone});
  }

 private:
  static FetchError Download(const Text& url, const Text& localPath) {
    const std::optional<Url> parsed = ParseUrl(url);
    if (!parsed) return FetchError::kBadUrl;
    if (g_socket == nullptr) return FetchError::kSocketFailed;
    SocketConnection connection(*g_socket);
    TransferOptions options;
    options.localPath = localPath;
    return RunTransfer(connection, *parsed, options).error;
  }

  FetchReport& m_report;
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
  const BookPlan plan = PlanBook(firstRead, TrimAddress(window.ReadUrlBox()));
  report.baseUrl = plan.baseUrl;

  // Without a host or a book folder the files would go nowhere useful, or to the root of
  // the file system: say so and touch nothing.
  if (!plan.Usable()) {
    report.addressUnusable = true;
    report.addressProblem = texts::AddressProblemText(plan.problem, plan.folderName);
    observer.SetStatus(texts::kAddressProblemTitle);
    window.ShowMessage(report.addressProblem, texts::kAddressProblemTitle, kMessageIconWarning);
    return report;
  }
  report.bookFolder =
      settings.bookRoot.empty() ? plan.folderName : settings.bookRoot + "/" + plan.folderName;

  observer.SetStatus(texts::kMakingFolders);
  window.Pause(1500);
  window.ProcessPendingEvents();

  MakeDirectory(report.bookFolder);
  for (const char* subfolder : kBookSubfolders) MakeDirectory(report.bookFolder + "/" + subfolder);

  observer.SetStatus(texts::kFetchingFiles);
  window.ProcessPendingEvents();

  Fetcher fetcher(report);
  // The start page comes from a third read of the address.
  const Text startPage = TrimAddress(window.ReadUrlBox());
  if (SplitText(startPage, '/').size() >= 3) {
    fetcher.Fetch(startPage, kStartPageName);
  } else {
    fetcher.Refuse(kStartPageName, startPage, texts::kAddressCleared);
  }
  for (const BookFile& file : kFixedFiles) {
    if (IsCancelled(settings)) break;
    fetcher.Fetch(report.baseUrl + file.name, file.name);
  }

  observer.SetStatus(texts::kFetchingPages);
  const std::vector<Text> pages =
      PageNames(BytesToText(ReadWholeFile(report.bookFolder + "/" + kPageListName)));
  const int count = static_cast<int>(pages.size());
  for (int i = 1; i <= count && !IsCancelled(settings); ++i) {
    const Text& name = pages[i - 1];
    bool fetched = false;
    if (!IsPlainRelativePath(name)) {
      fetcher.Refuse(name, Text(), texts::kNameLeavesFolder);
    } else {
      // Names in deeper folders than pages/ need their folders too; the name is plain, so
      // they all lie inside the book folder.
      const std::filesystem::path parent =
          PathFromText(report.bookFolder + "/" + name).parent_path();
      std::error_code ignored;
      std::filesystem::create_directories(parent, ignored);
      fetched = fetcher.Fetch(report.baseUrl + name, name);
    }
    observer.PageDone(i, count, name, fetched);
    window.ProcessPendingEvents();
  }
  report.cancelled = IsCancelled(settings);

  const ReaderFormats& reader = settings.reader;
  if (!report.cancelled && (reader.html || reader.pdf || reader.cbz)) {
    observer.SetStatus(texts::kWritingReader);
    if (const std::optional<ReaderBook> book = ReaderBookIn(report.bookFolder)) {
      report.reader = WriteReader(*book, reader);
    }
  }
  std::error_code ignored;
  const Text folderPath =
      TextFromPath(std::filesystem::absolute(PathFromText(report.bookFolder), ignored));
  const Text readerMessage = report.reader ? texts::ReaderMessage(*report.reader, folderPath) : "";

  if (report.Complete()) {
    observer.SetStatus(texts::kDone);
    Text message = texts::kDoneMessage;
    if (!settings.bookRoot.empty()) message += "\n" + Text(texts::kSavedIn) + report.bookFolder;
    window.ShowMessage(message + readerMessage, texts::kDoneTitle, kMessageIconInformation);
  } else if (!report.cancelled) {
    std::vector<texts::NamedFailure> named;
    for (const FetchFailure& failure : report.failures)
      named.push_back({failure.name, failure.reason});
    observer.SetStatus(texts::UnfinishedStatus(static_cast<int>(report.failures.size())));
    window.ShowMessage(
        texts::UnfinishedMessage(report.filesRequested, named, folderPath) + readerMessage,
        texts::kUnfinishedTitle, kMessageIconWarning);
  }
  return report;
}

}  // namespace bf
