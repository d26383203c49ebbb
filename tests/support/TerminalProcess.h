#pragma once
// A program run on a pseudo-terminal of a given width, as a person runs it in a terminal
// window: it sees a terminal on its standard output and error, keys typed reach it through the
// terminal (Ctrl-C among them), and everything it writes, escape sequences included, is kept.
// It speaks Chinese (the C locale) whatever the machine's locale.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bf {

class TerminalProcess {
 public:
  TerminalProcess(const std::vector<std::string>& argv, int columns);
  ~TerminalProcess();  // kills a child still running
  TerminalProcess(const TerminalProcess&) = delete;
  TerminalProcess& operator=(const TerminalProcess&) = delete;

  bool Started() const { return m_pid > 0; }
  // Typed at the terminal: "\x03" is Ctrl-C.
  void Type(const std::string& keys);
  // True once it has ended and all it wrote was read; its exit status (128 + signal) in *code.
  bool Ended(int* code);
  std::string Output();

 private:
  int m_pid = -1;
  int m_master = -1;
  int m_code = -1;
  std::mutex m_mutex;
  std::string m_output;
  bool m_drained = false;
  std::thread m_reader;
};

// What the screen shows of output written to a terminal: each line as it stands once the
// carriage returns and "clear to the end of line" sequences have done their work.
std::vector<std::string> ScreenLines(const std::string& output);

}  // namespace bf
