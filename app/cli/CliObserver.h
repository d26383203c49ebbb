#pragma once
// What the command line shows of a fetch: status texts, failed pages and progress go to the
// console; the outcome is printed from the fetch report, so no message box. On a terminal one
// progress line is redrawn in place; elsewhere a line is printed at every tenth of the pages,
// or for every page when verbose.

#include "app/cli/CliConsole.h"
#include "fetch/FetchObserver.h"

namespace bf {

class CliObserver : public FetchObserver {
 public:
  // quiet: print nothing while fetching. verbose: a line for every page where no progress
  // line is redrawn.
  CliObserver(CliConsole& console, bool quiet, bool verbose = false);

  void SetStatus(const Text& text) override;
  void Notice(const Text& text) override;
  void PageDone(const PageOutcome& page) override;
  void Progress(const FetchProgress& progress) override;
  void PaceLowered(const Text& host, double perSecond) override;

 private:
  CliConsole& m_console;
  const bool m_quiet;
  const bool m_verbose;
  int m_tenthsShown = -1;  // the last tenth of the pages a plain line was printed for
  bool m_ended = false;    // every page is done and the last progress line was shown
};

}  // namespace bf
