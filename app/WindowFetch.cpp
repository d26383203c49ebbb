#include "app/WindowFetch.h"

#include "app/ProgramLifetime.h"
#include "fetch/FetchBook.h"
#include "fetch/ReaderFiles.h"
#include "fetch/Texts.h"

namespace bf {

void WindowFetch::Start(const Text& address, FetchObserver& observer, EventLoop& loop,
                        const Text& bookRoot) {
  // A second fetch would write the same book folder.
  if (m_fetching) return;
  m_fetching = true;
  m_stopRequested = false;
  CancelToken cancel;
  m_cancel = &cancel;
  observer.Progress({});
  FetchSettings settings;
  settings.bookRoot = bookRoot;
  settings.cancel = &cancel;
  settings.reader = kDefaultReaderFormats;
  settings.requests.userAgent = DefaultUserAgent();
  const FetchReport report = FetchBook(address, settings, observer, &loop);
  m_cancel = nullptr;
  m_fetching = false;
  if (m_exitRequested) EndProgram(0);
  // Asked to stop: no message, the status says so.
  if (report.cancelled) observer.SetStatus(Text(texts::kStoppedStatus));
}

void WindowFetch::Stop() {
  m_stopRequested = true;
  if (m_cancel != nullptr) m_cancel->Cancel();
}

void WindowFetch::Exit() {
  if (!m_fetching) EndProgram(0);
  StopAndExit();
}

void WindowFetch::StopAndExit() {
  // The fetch's own frame is below the caller's on the stack: it stops its transfers,
  // returns to Start, and that ends the program.
  m_exitRequested = true;
  if (m_cancel != nullptr) m_cancel->Cancel();
}

}  // namespace bf
