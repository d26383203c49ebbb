#pragma once
// A program started in the background, for tests that signal it while it works. Its
// standard output goes to a file; it speaks Chinese (the C locale) whatever the machine's locale.

#include <filesystem>
#include <string>
#include <vector>

namespace bf {

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& output);
  ~ChildProcess();  // kills a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return m_pid > 0; }
  void Signal(int signal);
  // True once it has ended; its exit status (128 + signal when a signal ended it) in *code.
  bool Ended(int* code);

 private:
  int m_pid = -1;
  int m_code = -1;
};

}  // namespace bf
