/*
 * Implements the benchmark helpers on POSIX. WriteBook writes a fixed-seed book and returns its
 * relative names, the list that WriteCurlConfig turns into one curl config and SameFiles checks
 * two trees against. Time spawns a child with posix_spawnp in this environment plus overrides and
 * measures it with wait4.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>

#include "bench/CliBench.h"

// The process's own environment, copied into each child's by Time.
extern char** environ;

namespace bf {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Names and sizes of the book's files other than the pages and the page list; WriteBook fills each
// with random bytes.
const std::vector<std::pair<std::string, std::size_t>> kOtherFiles = {
    {"Default.html", 6 * 1024},   {"js/AC_RunActiveContent.js", 40 * 1024},
    {"js/PopUpWin.js", 3 * 1024}, {"swf/Magazine.swf", 180 * 1024},
    {"swf/Pages.swf", 24 * 1024}, {"txt/Lang.txt", 2 * 1024},
};

}  // namespace

BenchOptions ReadBenchOptions(int argc, char** argv) {
  BenchOptions o;
  // Reads flag and value in pairs: unknown flags are skipped, a last flag with no value is
  // ignored, and a value atoi cannot read becomes 0 before the clamp, so "--rounds x" gives 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--cli") o.cli = value;
    if (flag == "--rounds") o.rounds = std::max(1, std::atoi(value.c_str()));
    if (flag == "--rtt-ms") o.rttMs = std::max(0, std::atoi(value.c_str()));
    if (flag == "--pages") o.pages = std::max(1, std::atoi(value.c_str()));
    if (flag == "--image-kb") o.imageKb = std::max(1, std::atoi(value.c_str()));
    if (flag == "--big-pages") o.bigPages = std::max(0, std::atoi(value.c_str()));
    if (flag == "--big-image-kb") o.bigImageKb = std::max(1, std::atoi(value.c_str()));
  }
  return o;
}

std::vector<std::string> WriteBook(const fs::path& folder, int pages, int imageKb) {
  // The fixed seed makes every run write the same bytes.
  std::mt19937 random(7);
  auto write = [&](const std::string& name, const std::string& bytes) {
    fs::create_directories((folder / name).parent_path());
    std::ofstream(folder / name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  auto randomBytes = [&](std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
  };
  std::vector<std::string> names;
  for (const auto& [name, size] : kOtherFiles) {
    write(name, randomBytes(size));
    names.push_back(name);
  }
  std::string list = "<?xml version=\"1.0\"?>\n<pages>\n";
  for (int i = 1; i <= pages; ++i) {
    const std::string name = "pages/" + std::to_string(i) + ".jpg";
    // Page images start as JPEG files do: the fetch keeps no page that is not an image.
    std::string bytes = randomBytes(static_cast<std::size_t>(imageKb) * 1024);
    // Overwrites the first three bytes with the JPEG start marker.
    bytes.replace(0, 3, "\xFF\xD8\xFF");
    write(name, bytes);
    names.push_back(name);
    list += "<page src=\"" + name + "\"/>\n";
  }
  write("xml/Pages.xml", list + "</pages>\n");
  names.push_back("xml/Pages.xml");
  return names;
}

void WriteCurlConfig(const fs::path& config, const std::string& urlFolder,
                     const std::vector<std::string>& names, const fs::path& folder,
                     const std::string& extraLines) {
  std::ofstream cfg(config);
  // silent, fail and create-dirs come first so they apply to every URL; extraLines follow them,
  // also before the URLs.
  cfg << "silent\nfail\ncreate-dirs\n" << extraLines;
  for (const std::string& name : names) {
    cfg << "url = \"" << urlFolder << name << "\"\noutput = \"" << (folder / name).string()
        << "\"\n";
  }
}

Run Time(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args;
  // posix_spawnp takes char*; the strings in argv outlive the call.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> vars;
  for (char** var = environ; *var != nullptr; ++var) {
    const std::string entry = *var;
    // Compares up to and including the '=', so an entry for PATH replaces PATH but not PATHEXT; an
    // env entry without '=' replaces nothing but is still appended.
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& e) {
      const std::size_t eq = e.find('=');
      return eq != std::string::npos && entry.compare(0, eq + 1, e, 0, eq + 1) == 0;
    });
    if (!replaced) vars.push_back(*var);
  }
  for (const std::string& e : env) vars.push_back(const_cast<char*>(e.c_str()));
  vars.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output goes to /dev/null; standard error is inherited, so a child's messages
  // still show.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  Run run;
  // The clock starts before the spawn, so the time includes starting the process.
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), vars.data()) == 0) {
    int status = 0;
    rusage usage;
    // wait4 reaps this child and reports its own resource use; ru_maxrss is in kilobytes on Linux.
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.maxRssKb = usage.ru_maxrss;
    // A signal gives 128 plus its number, as shells report it: SIGKILL gives 137. When the spawn
    // fails, code stays -1 and seconds 0.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // E.g. {3, 1, 2, 4} sorts to 1 2 3 4 and gives (2 + 3) / 2 = 2.5; {5, 1, 3} gives 3.
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool SameFiles(const fs::path& a, const fs::path& b, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::ifstream x(a / name, std::ios::binary);
    std::ifstream y(b / name, std::ios::binary);
    const std::string left((std::istreambuf_iterator<char>(x)), std::istreambuf_iterator<char>());
    const std::string right((std::istreambuf_iterator<char>(y)), std::istreambuf_iterator<char>());
    // Only a read error on the file below a counts here; reaching its end does not.
    if (!x.good() && !x.eof()) return false;
    // An empty file counts as different, so a name missing from both trees still fails.
    if (left != right || left.empty()) {
      std::fprintf(stderr, "%s differs in %s\n", name.c_str(), b.string().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace bf
