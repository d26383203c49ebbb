#pragma once
// Window services for the command-line front end: the address is fixed, status texts and
// progress go to a stream, there is no pause and no message box. On a terminal one progress
// line is redrawn in place; otherwise each page gets a plain line.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>

#include "fetch/FetchBook.h"

namespace bf {

class CliServices : public LiveWindow {
 public:
  // terminal: redraw one progress line instead of printing a line per page.
  // quiet: print nothing while fetching.
  CliServices(Text address, std::ostream& out, bool terminal, bool quiet = false);

  Text ReadUrlBox() override;
  void SetStatus(const Text& text) override;
  void ProcessPendingEvents() override;
  void ShowMessage(const Text& text, const Text& title, int flags) override;
  void Pause(int milliseconds) override;
  void PageDone(int index, int count, const Text& name, bool fetched) override;
  void Progress(const FetchProgress& progress) override;
  void Await(const std::function<bool()>& pump) override;
  void Wake() override;

 private:
  void EndProgressLine();

  using Clock = std::chrono::steady_clock;

  Text m_address;
  std::ostream& m_out;
  bool m_terminal;
  bool m_quiet;
  bool m_progressOpen = false;  // a progress line without its line end is on the screen
  Clock::time_point m_started = Clock::now();
  Clock::time_point m_lastDrawn{};

  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_woken = false;
};

// "12/300 页  3.4 MB  1.2 MB/s  剩余 0:12": pages, bytes, rate and time left.
Text ProgressLine(const FetchProgress& progress, double seconds);

}  // namespace bf
