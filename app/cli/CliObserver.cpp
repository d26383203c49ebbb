#include "app/cli/CliObserver.h"

#include <cstdio>

#include "base/Utf8.h"
#include "fetch/Texts.h"

namespace bf {

namespace {

// How often the progress line is redrawn.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

Text Megabytes(double bytes) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f MB", bytes / 1e6);
  return buffer;
}

}  // namespace

Text ProgressLine(const FetchProgress& progress, double seconds) {
  Text line = std::to_string(progress.pagesDone) + "/" + std::to_string(progress.pages) +
              Text(texts::kPagesUnit) + "  " + Megabytes(static_cast<double>(progress.bytes));
  if (seconds > 0.5 && progress.bytes > 0) {
    const double rate = static_cast<double>(progress.bytes) / seconds;
    line += "  " + Megabytes(rate) + "/s";
    if (progress.pagesDone > 0 && progress.pages > progress.pagesDone) {
      const int left =
          static_cast<int>(seconds * (progress.pages - progress.pagesDone) / progress.pagesDone);
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%d:%02d", left / 60, left % 60);
      line += "  " + Text(texts::kTimeLeft) + buffer;
    }
  }
  return line;
}

CliObserver::CliObserver(std::ostream& out, bool terminal, bool quiet)
    : m_out(out), m_terminal(terminal), m_quiet(quiet) {}

void CliObserver::EndProgressLine() {
  if (!m_progressOpen) return;
  m_out << '\n';
  m_progressOpen = false;
}

void CliObserver::SetStatus(const Text& text) {
  if (m_quiet) return;
  EndProgressLine();
  m_out << text << std::endl;
}

void CliObserver::PageDone(int index, int count, const Text& name, bool fetched) {
  if (m_quiet) return;
  // Appended piece by piece: `"[" + text` makes GCC 12 warn of an overlap (-Wrestrict) that
  // cannot happen.
  Text line = "[";
  line += std::to_string(index);
  line += '/';
  line += std::to_string(count);
  line += "] ";
  line += EscapeControls(name);
  if (!fetched) line += "  " + Text(texts::kPageFailed);
  if (!m_terminal) {
    m_out << line << '\n';
    return;
  }
  // On a terminal only a failed page keeps a line of its own; the progress line shows the rest.
  if (!fetched) {
    m_out << "\r\033[K" << line << '\n';
    m_progressOpen = false;
    m_lastDrawn = {};
  }
}

void CliObserver::PaceLowered(const Text&, double perSecond) {
  if (m_quiet) return;
  // A line of its own where the progress line is; the progress line comes back below it.
  if (m_terminal) m_out << "\r\033[K";
  m_out << texts::PaceLoweredText(perSecond) << std::endl;
  m_progressOpen = false;
  m_lastDrawn = {};
}

void CliObserver::Progress(const FetchProgress& progress) {
  if (m_quiet || !m_terminal || progress.pages == 0) return;
  const Clock::time_point now = Clock::now();
  const bool last = progress.pagesDone == progress.pages;
  if (!last && now - m_lastDrawn < kRedrawInterval) return;
  m_lastDrawn = now;
  const double seconds = std::chrono::duration<double>(now - m_started).count();
  m_out << "\r\033[K" << ProgressLine(progress, seconds);
  m_progressOpen = true;
  if (last) EndProgressLine();
  m_out.flush();
}

}  // namespace bf
