/*
 * Starts a program with posix_spawnp, with its standard output opened onto a file and its
 * environment built by ChildEnvironment with kChildLanguage. Ended polls waitpid without blocking
 * and keeps the status in m_code once the child is reaped. Signal and the destructor check that
 * status, so a reaped pid is never signalled.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/NginxServer.h"

namespace bf {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::filesystem::path& output) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens the file itself and truncates it, so each run starts with an empty file.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  std::vector<std::string> environment = ChildEnvironment(kChildLanguage);
  std::vector<char*> envp;
  for (std::string& setting : environment) envp.push_back(setting.data());
  envp.push_back(nullptr);
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) m_pid = pid;
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  int code = 0;
  // A child still running gets SIGKILL, then a blocking waitpid reaps it.
  if (Started() && !Ended(&code)) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
}

void ChildProcess::Signal(int signal) {
  if (Started() && m_code < 0) ::kill(m_pid, signal);
}

bool ChildProcess::Ended(int* code) {
  if (m_code < 0 && Started()) {
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      // Example: a child ended by SIGTERM (15) gives 143.
      m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  *code = m_code;
  return m_code >= 0;
}

}  // namespace bf
