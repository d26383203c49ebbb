#pragma once
// Window services for the command-line front end: the address is fixed, status texts and
// page progress go to a stream, there is no pause and no message box.

#include <ostream>

#include "app/WindowServices.h"

namespace bf {

class CliServices : public FetchWindow {
 public:
  // terminal: redraw one progress line instead of printing a line per page.
  CliServices(Text address, std::ostream& out, bool terminal);

  Text ReadUrlBox() override;
  void SetStatus(const Text& text) override;
  void ProcessPendingEvents() override;
  void ShowMessage(const Text& text, const Text& title, int flags) override;
  void Pause(int milliseconds) override;
  void PageDone(int index, int count, const Text& name, bool fetched) override;

 private:
  Text m_address;
  std::ostream& m_out;
  bool m_terminal;
  bool m_progressOpen = false;  // a progress line without its line end is on the screen
};

}  // namespace bf
