#include "app/cli/CliServices.h"

#include <utility>

#include "app/Texts.h"

namespace bf {

CliServices::CliServices(Text address, std::ostream& out, bool terminal)
    : m_address(std::move(address)), m_out(out), m_terminal(terminal) {}

Text CliServices::ReadUrlBox() { return m_address; }

void CliServices::SetStatus(const Text& text) {
  if (m_progressOpen) {
    m_out << '\n';
    m_progressOpen = false;
  }
  m_out << text << std::endl;
}

void CliServices::ProcessPendingEvents() {}

// The caller prints the outcome from the fetch report instead.
void CliServices::ShowMessage(const Text&, const Text&, int) {}

void CliServices::Pause(int) {}

void CliServices::PageDone(int index, int count, const Text& name, bool fetched) {
  Text line = "[";
  line += std::to_string(index);
  line += '/';
  line += std::to_string(count);
  line += "] ";
  line += name;
  if (!fetched) line += Text("  ") + texts::kPageFailed;
  if (!m_terminal) {
    m_out << line << '\n';
    return;
  }
  // Carriage return and clear-to-end-of-line: the line is redrawn in place. A failed page
  // keeps its line.
  m_out << "\r\033[K" << line;
  m_progressOpen = true;
  if (!fetched || index == count) {
    m_out << '\n';
    m_progressOpen = false;
  }
  m_out.flush();
}

}  // namespace bf
