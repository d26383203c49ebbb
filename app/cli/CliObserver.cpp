#include "app/cli/CliObserver.h"

#include "base/Utf8.h"
#include "fetch/Texts.h"

namespace bf {

CliObserver::CliObserver(CliConsole& console, bool quiet, bool verbose)
    : m_console(console), m_quiet(quiet), m_verbose(verbose) {}

void CliObserver::SetStatus(const Text& text) {
  if (m_quiet) return;
  m_console.EndProgress();
  m_console.Line(text);
}

void CliObserver::Notice(const Text& text) { SetStatus(text); }

void CliObserver::PageDone(const PageOutcome& page) {
  if (m_quiet) return;
  // A failed page keeps a line of its own, named with its reason.
  if (!page.fetched) {
    m_console.Line(Text(texts::kFailed) + EscapeControls(page.name) +
                   texts::InBrackets(page.reason));
    return;
  }
  if (m_verbose && !m_console.Terminal()) {
    m_console.Line(EscapeControls(page.name) + "  " + texts::ProgressText(page.progress));
  }
}

void CliObserver::PaceLowered(const Text&, double perSecond) {
  if (m_quiet) return;
  // A line of its own; the progress line comes back below it.
  m_console.Line(texts::PaceLoweredText(perSecond));
}

void CliObserver::Progress(const FetchProgress& progress) {
  if (m_quiet || progress.pages == 0 || m_ended) return;
  const bool last = progress.pagesDone >= progress.pages;
  if (m_console.Terminal()) {
    m_console.Progress(texts::ProgressText(progress));
    if (last) m_console.EndProgress();
  } else if (!m_verbose) {
    // A line at every tenth of the pages, the last one included.
    const int tenths = static_cast<int>(10LL * progress.pagesDone / progress.pages);
    if (tenths > m_tenthsShown && (tenths > 0 || m_tenthsShown < 0)) {
      m_console.Line(texts::ProgressText(progress));
      m_tenthsShown = tenths;
    }
  }
  m_ended = last;
}

}  // namespace bf
