#pragma once
// What the command line shows of a fetch: status texts and progress go to a stream; the
// outcome is printed from the fetch report, so no message box. On a terminal one progress
// line is redrawn in place; otherwise each page gets a plain line.

#include <chrono>
#include <ostream>

#include "fetch/FetchObserver.h"

namespace bf {

class CliObserver : public FetchObserver {
 public:
  // terminal: redraw one progress line instead of printing a line per page.
  // quiet: print nothing while fetching.
  CliObserver(std::ostream& out, bool terminal, bool quiet = false);

  void SetStatus(const Text& text) override;
  void PageDone(int index, int count, const Text& name, bool fetched) override;
  void Progress(const FetchProgress& progress) override;
  void PaceLowered(const Text& host, double perSecond) override;

 private:
  void EndProgressLine();

  using Clock = std::chrono::steady_clock;

  std::ostream& m_out;
  bool m_terminal;
  bool m_quiet;
  bool m_progressOpen = false;  // a progress line without its line end is on the screen
  Clock::time_point m_started = Clock::now();
  Clock::time_point m_lastDrawn{};
};

// "12/300 页  3.4 MB  1.2 MB/s  剩余 0:12": pages, bytes, rate and time left.
Text ProgressLine(const FetchProgress& progress, double seconds);

}  // namespace bf
