/*
 * Runs helper programs through RunProgram, which spawns them without a shell, collects their
 * output through a pipe and then reaps the child. NginxServer turns its options into arguments for
 * the serve script's start command, takes the port from what the script prints, and on destruction
 * runs stop with the same state folder. ReadAccessLog polls an access log until enough lines
 * appear, and ScopedEnv saves and restores one variable.
 */
#include "tests/support/NginxServer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/WaitFor.h"

extern char** environ;

namespace bf {

namespace {

std::string ServeScript() { return std::string(BF_SOURCE_DIR) + "/scripts/nginx-serve.sh"; }
std::string CertScript() { return std::string(BF_SOURCE_DIR) + "/scripts/make-test-certs.sh"; }

}  // namespace

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& language) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string setting = *entry;
    // An entry without '=' is compared as a whole name.
    const std::string name = setting.substr(0, setting.find('='));
    if (name != "LANGUAGE" && name != "LC_ALL" && name != "LC_MESSAGES" && name != "LANG") {
      environment.push_back(setting);
    }
  }
  // These are appended after the filter, so the given entries are the only language settings the
  // child sees.
  environment.insert(environment.end(), language.begin(), language.end());
  return environment;
}

int RunProgram(const std::vector<std::string>& argv, std::string* out,
               const std::vector<std::string>& language, bool errorsToo) {
  int pipeFds[2];
  // Close-on-exec keeps the raw pipe ends out of the child, while the dup2 copies on its standard
  // descriptors stay open.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  if (errorsToo) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> environment = ChildEnvironment(language);
  std::vector<char*> envp;
  for (std::string& setting : environment) envp.push_back(setting.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Without closing this end here, the read below would never see end of file.
  close(pipeFds[1]);
  std::string output;
  char buffer[4096];
  // Reads to end of file before waiting, so a child that fills the pipe is not left blocked.
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    output.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  // A failed spawn still drains the pipe, which ends at once, before returning -1.
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (out != nullptr) *out = output;
  // A child ended by a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

NginxServer::NginxServer(const std::filesystem::path& root, const NginxOptions& options) {
  std::vector<std::string> argv = {"bash", ServeScript(), "start", root.string(),
                                   m_state.Path().string()};
  if (!options.certificate.empty()) {
    m_tls = true;
    argv.insert(argv.end(), {"--tls", options.certificate.string(), options.key.string()});
    if (options.http2) argv.push_back("--http2");
    if (options.tls12Only) argv.push_back("--tls12");
  }
  if (options.port != 0) argv.insert(argv.end(), {"--port", std::to_string(options.port)});
  if (!options.serverConfig.empty()) {
    // The extra directives are written into the state folder and passed to the script by path.
    const std::filesystem::path extra = m_state / "server-extra.conf";
    WriteFileBytes(extra, options.serverConfig);
    argv.insert(argv.end(), {"--include", extra.string()});
  }
  std::string out;
  // The start script's output is the port, and stoi reads its leading digits. Otherwise m_port
  // stays 0, so Started is false.
  if (RunProgram(argv, &out) == 0) m_port = static_cast<std::uint16_t>(std::stoi(out));
}

NginxServer::~NginxServer() {
  if (Started()) RunProgram({"bash", ServeScript(), "stop", m_state.Path().string()});
}

std::string NginxServer::BaseUrl() const {
  return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port) + "/";
}

std::string NginxServer::ErrorLog() const {
  std::ifstream in(m_state.Path() / "error.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<AccessLogLine> ReadAccessLog(const std::filesystem::path& log, std::size_t count) {
  std::vector<AccessLogLine> lines;
  // Each try rereads the whole file, which is why the list is cleared first.
  WaitFor([&] {
    lines.clear();
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      AccessLogLine entry;
      std::string reused;
      // Fields are whitespace-separated in the order of the "protocols" format; missing trailing
      // fields keep their defaults.
      fields >> entry.protocol >> entry.status >> entry.method >> entry.uri >> reused >>
          entry.connection >> entry.time;
      // The fifth field is "r" for a resumed session.
      entry.resumed = reused == "r";
      lines.push_back(entry);
    }
    return lines.size() >= count;
  });
  return lines;
}

TestCertificates::TestCertificates() {
  m_made = RunProgram({"bash", CertScript(), m_dir.Path().string()}) == 0;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
  // An unset variable is remembered as unset, so the destructor unsets it again instead of setting
  // it empty.
  if (const char* old = std::getenv(name)) {
    m_had = true;
    m_old = old;
  }
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (m_had) {
    ::setenv(m_name.c_str(), m_old.c_str(), 1);
  } else {
    ::unsetenv(m_name.c_str());
  }
}

}  // namespace bf
