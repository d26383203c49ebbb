// Writes the reader files of a generated book (3000 pages by default) and reports, for each
// format, the time taken and the peak resident memory of the process that wrote it. Each
// format runs in a child process of its own, so one's peak does not hide another's; the
// formats take turns, --runs times (default 7), and the medians are compared: book.pdf should
// cost about what book.cbz of the same pages does, at most 1.5 times as much.
//
//   reader_bench [--pages N] [--image-kb N] [--runs N]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reader/Reader.h"
#include "tests/reader/SolidJpeg.h"
#include "tests/support/TempDir.h"

using namespace bf;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  int pages = 3000;
  int imageKb = 230;
  int runs = 7;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct Run {
  bool ok = false;
  double seconds = 0;
  long peakKib = 0;
  double cpuSeconds = 0;  // user + system: the rest of the wall time was waiting (the disk)
};

// Runs `work` in a child process; the child's peak is its own rusage.
template <typename Work>
Run InChild(Work work) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peakKib = usage.ru_maxrss;
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return run;
}

Run WriteInChild(const bf::ReaderBook& book, const bf::ReaderFormats& formats) {
  return InChild([&] {
    const bf::ReaderReport report = bf::WriteReader(book, formats);
    for (const auto& e : report.errors)
      std::fprintf(stderr, "%s: %s\n", e.file.c_str(), e.detail.c_str());
    return report.Ok() && report.leftOutOfPdf.empty();
  });
}

// What the formats are measured against: the pages copied one after another into one file.
Run CopyInChild(const bf::ReaderBook& book, const fs::path& out) {
  return InChild([&] {
    std::ofstream to(out, std::ios::binary | std::ios::trunc);
    std::vector<char> buffer(std::size_t{1} << 20);
    for (const std::string& page : book.pages) {
      std::ifstream from(book.folder / page, std::ios::binary);
      while (from.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
             from.gcount() > 0) {
        to.write(buffer.data(), from.gcount());
      }
    }
    return static_cast<bool>(to.flush());
  });
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (flag == "--pages") o.pages = std::max(1, value);
    if (flag == "--image-kb") o.imageKb = std::max(1, value);
    if (flag == "--runs") o.runs = std::max(1, value);
  }

  const TempDir work;
  bf::ReaderBook book{work / "book", "Benchmark book", {}};
  std::uint64_t total = 0;
  std::size_t largest = 0;
  const auto makeStart = Clock::now();
  fs::create_directories(book.folder / "pages");
  for (int n = 1; n <= o.pages; ++n) {
    SolidJpegOptions page;
    page.width = 1200;
    page.height = 1700;
    page.jfifUnits = 1;
    page.jfifX = page.jfifY = 150;
    page.r = static_cast<std::uint8_t>(n * 37);
    // Sizes vary around the mean, as scanned pages do, the bulk after the headers.
    page.padding = static_cast<std::size_t>(o.imageKb) * 1024 * (50 + (n * 7919) % 100) / 100;
    page.paddingAfterScan = true;
    const Bytes bytes = SolidJpeg(page);
    book.pages.push_back("pages/" + std::to_string(n) + ".jpg");
    WriteFileBytes(book.folder / book.pages.back(),
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    total += bytes.size();
    largest = std::max(largest, bytes.size());
  }
  std::printf("book: %d pages, %.1f MiB of JPEG (largest page %.0f KiB), made in %.1f s\n", o.pages,
              total / 1048576.0, largest / 1024.0,
              std::chrono::duration<double>(Clock::now() - makeStart).count());

  struct Format {
    const char* name;
    bf::ReaderFormats formats;
    const char* file;
  } formats[] = {{"copy", {}, "copy.bin"},
                 {"pdf", {false, true, false}, "book.pdf"},
                 {"cbz", {false, false, true}, "book.cbz"},
                 {"html", {true, false, false}, "index.html"}};
  bool ok = true;
  std::vector<std::vector<double>> seconds(std::size(formats)), cpu(std::size(formats));
  std::vector<long> peak(std::size(formats));
  std::vector<std::uintmax_t> sizes(std::size(formats));
  // In turns, so a busy moment of the machine falls on every format alike.
  for (int round = 0; round < o.runs; ++round) {
    for (std::size_t i = 0; i < std::size(formats); ++i) {
      const Format& f = formats[i];
      const fs::path file = book.folder / f.file;
      const Run run = f.file == std::string("copy.bin") ? CopyInChild(book, file)
                                                        : WriteInChild(book, f.formats);
      sizes[i] = fs::exists(file) ? fs::file_size(file) : 0;
      // Gone before the next one, which then finds the page cache as this one did.
      fs::remove(file);
      ok = ok && run.ok;
      seconds[i].push_back(run.seconds);
      cpu[i].push_back(run.cpuSeconds);
      peak[i] = std::max(peak[i], run.peakKib);
    }
  }
  for (std::size_t i = 0; i < std::size(formats); ++i) {
    std::printf(
        "%-4s  %s  median %6.3f s (cpu %5.3f s) of %d  peak RSS %6.1f MiB  file %8.1f MiB\n",
        formats[i].name, ok ? "ok    " : "FAILED", Median(seconds[i]), Median(cpu[i]), o.runs,
        peak[i] / 1024.0, sizes[i] / 1048576.0);
  }
  const double pdf = Median(seconds[1]), cbz = Median(seconds[2]);
  std::printf(
      "book.pdf, %d pages of %d KiB: median %.3f s, %.2f x book.cbz's (target <= 1.5), "
      "peak RSS %.1f MiB\n",
      o.pages, o.imageKb, pdf, cbz > 0 ? pdf / cbz : 0.0, peak[1] / 1024.0);
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  std::printf("bench process itself (book generation): peak RSS %.1f MiB; PDF bound: 64 MiB\n",
              self.ru_maxrss / 1024.0);
  return ok ? 0 : 1;
}
