/*
 * Starts the program with forkpty on a 40-row terminal of the requested width, executing argv[0]
 * as a path with the environment from ChildEnvironment. A reader thread copies everything from the
 * master side into m_output until the terminal reports end or error, then sets m_drained. Ended
 * reaps the child without blocking and is true only once both have happened. ScreenLines replays
 * captured bytes to rebuild the lines a screen would show.
 */
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/NginxServer.h"
#include "tests/support/TerminalProcess.h"

namespace bf {

TerminalProcess::TerminalProcess(const std::vector<std::string>& argv, int columns) {
  std::vector<std::string> environment = ChildEnvironment(kChildLanguage);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& setting : environment) envp.push_back(setting.data());
  envp.push_back(nullptr);
  winsize size{};
  size.ws_row = 40;
  size.ws_col = static_cast<unsigned short>(columns);
  const pid_t pid = forkpty(&m_master, nullptr, nullptr, &size);
  if (pid == 0) {
    execve(args[0], args.data(), envp.data());
    // 127 tells the test that execve failed.
    _exit(127);
  }
  if (pid < 0) return;
  m_pid = pid;
  m_reader = std::thread([this] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(m_master, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // EIO once the child and every holder of the terminal have gone.
      if (n <= 0) break;
      std::lock_guard lock(m_mutex);
      m_output.append(buffer, static_cast<std::size_t>(n));
    }
    std::lock_guard lock(m_mutex);
    m_drained = true;
  });
}

TerminalProcess::~TerminalProcess() {
  int code = 0;
  if (Started() && !Ended(&code)) {
    ::kill(m_pid, SIGKILL);
    // m_code is already set when Ended reaped a child that exited but was not yet drained, and
    // that child cannot be waited for again.
    if (m_code < 0) ::waitpid(m_pid, nullptr, 0);
  }
  if (m_master >= 0) ::close(m_master);
  if (m_reader.joinable()) m_reader.join();
}

void TerminalProcess::Type(const std::string& keys) {
  if (m_master >= 0) (void)!::write(m_master, keys.data(), keys.size());
}

bool TerminalProcess::Ended(int* code) {
  if (m_code < 0 && Started()) {
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      // A signal is reported as 128 plus its number: SIGKILL, 9, gives 137.
      m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  *code = m_code;
  std::lock_guard lock(m_mutex);
  return m_code >= 0 && m_drained;
}

std::string TerminalProcess::Output() {
  std::lock_guard lock(m_mutex);
  return m_output;
}

std::vector<std::string> ScreenLines(const std::string& output) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t column = 0;  // in bytes: the programs only ever return to the line's start
  auto end = [&] {
    lines.push_back(line);
    line.clear();
    column = 0;
  };
  for (std::size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (c == '\n') {
      end();
    } else if (c == '\r') {
      column = 0;
    } else if (output.compare(i, 3, "\033[K") == 0) {
      line.resize(column);
      i += 2;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
  }
  // A last line without a newline still counts, unless it ended up empty.
  if (!line.empty()) end();
  return lines;
}

}  // namespace bf
