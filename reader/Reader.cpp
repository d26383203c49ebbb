/*
 * Writes a book's reader files into its folder: the HTML viewer, the PDF and the CBZ, as the
 * parsed format list asks. The title is made valid UTF-8 and capped, and falls back to the
 * folder's name when empty. Each listed page is looked up once, and the resulting PageFile list
 * (path, size or problem) is shared by all three writers. Each writer sorts the pages into its own
 * left-out list and writes through a temporary file that is renamed only on success. A single
 * ReaderReport gathers written names, errors, missing and left-out pages and the cancelled flag,
 * which Stopped sets and checks between pages and between files.
 */
#include "reader/Reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <system_error>

#include "base/Path.h"
#include "book/BookPlan.h"
#include "book/FileChecks.h"
#include "image/JpegProbe.h"
#include "image/WebpPage.h"
#include "reader/CbzBook.h"
#include "reader/PdfBook.h"
#include "reader/Viewer.h"

namespace bf {

using namespace reader;

namespace fs = std::filesystem;

namespace {

Text Trim(const Text& text) {
  // Only spaces and tabs are trimmed, so " pdf\t" becomes "pdf" and an all-blank piece becomes
  // empty.
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == Text::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

Text Lower(Text text) {
  for (char& c : text) {
    // Only ASCII letters change; other bytes pass through, so UTF-8 stays intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Page names come from a downloaded list; one that climbs out of the book folder is not read.
bool StaysInFolder(const Text& name) {
  // Empty names, absolute paths, backslashes and colons are all refused before any segment is
  // looked at.
  if (name.empty() || name.front() == '/' || name.find('\\') != Text::npos ||
      name.find(':') != Text::npos) {
    return false;
  }
  for (const Text& segment : SplitText(name, '/')) {
    // Only a whole ".." segment is refused: "a/../b" fails, while "a/..b" passes.
    if (segment == "..") return false;
  }
  return true;
}

// A start page can carry megabytes between its title tags; the viewer, the PDF and
// ComicInfo.xml each show at most this many characters of it, and of a page's label.
constexpr std::size_t kMaxTitleCharacters = 200;

// A longer title or label (valid UTF-8) keeps its first kMaxTitleCharacters - 1 characters and "…".
Text CapTitle(const Text& title) {
  std::size_t characters = 0, cut = 0;
  for (std::size_t i = 0; i < title.size(); ++i) {
    // Continuation bytes are skipped, so only the lead byte of each character is counted.
    if ((static_cast<unsigned char>(title[i]) & 0xC0) == 0x80) continue;  // inside a character
    // cut is the byte where the 200th character begins, so the prefix holds 199 characters. The
    // title is cut only once a 201st appears: 200 characters stay whole, and 201 ASCII characters
    // become 199 plus the ellipsis.
    if (++characters == kMaxTitleCharacters) cut = i;
    if (characters > kMaxTitleCharacters) {
      Text capped = title.substr(0, cut);
      while (!capped.empty() && capped.back() == ' ') capped.pop_back();
      return capped + "\xE2\x80\xA6";
    }
  }
  return title;
}

struct PageFile {
  Text name;
  fs::path path;
  std::optional<PageProblem> problem;  // kMissing or kUnreadable
  Text detail;
  std::uint64_t size = 0;
};

PageFile Look(const fs::path& folder, const Text& name) {
  // The path is built even for a refused name, so the entry still shows its intended location.
  PageFile page{name, folder / PathFromText(name), std::nullopt, {}, 0};
  if (!StaysInFolder(name)) {
    page.problem = PageProblem::kMissing;
    page.detail = "name leaves the book folder";
    return page;
  }
  std::error_code error;
  // With an error code, a status the call could not get does not count as existing, so it is
  // reported as missing rather than thrown.
  const fs::file_status status = fs::status(page.path, error);
  if (!fs::exists(status)) {
    page.problem = PageProblem::kMissing;
    page.detail = "no such file";
  } else if (!fs::is_regular_file(status)) {
    page.problem = PageProblem::kUnreadable;
    page.detail = "not a regular file";
  } else {
    // A size that cannot be read marks the page unreadable, with the system's message as the
    // detail.
    page.size = fs::file_size(page.path, error);
    if (error) {
      page.problem = PageProblem::kUnreadable;
      page.detail = error.message();
    }
  }
  return page;
}

bool Stopped(const CancelToken* cancel, ReaderReport& report) {
  // The flag is sticky: once set, every later check returns true.
  if (cancel != nullptr && cancel->Cancelled()) report.cancelled = true;
  return report.cancelled;
}

// Writes through name + ".tmp" and renames, so the final name never holds a partial file.
// Cancelled meanwhile, the file is given up however far it got.
template <typename Write>
bool WriteThroughTemporary(const fs::path& folder, const char* name, const CancelToken* cancel,
                           ReaderReport& report, Write write) {
  const fs::path target = folder / name;
  fs::path temporary = target;
  temporary += ".tmp";
  Text failure = write(temporary);
  std::error_code error;
  // Cancellation is checked before the rename, so a cancel during a successful write still leaves
  // no final file.
  if (Stopped(cancel, report)) {
    fs::remove(temporary, error);
    return false;
  }
  if (failure.empty()) {
    // A failed rename is treated like a failed write: the temporary file is removed and an error
    // is recorded.
    fs::rename(temporary, target, error);
    if (error) failure = "cannot rename to " + Text(name) + ": " + error.message();
  }
  if (!failure.empty()) {
    fs::remove(temporary, error);
    report.errors.push_back({name, ReaderFileProblem::kWriteFailed, failure});
    return false;
  }
  report.written.push_back(name);
  return true;
}

Text WriteTextFile(const fs::path& path, const Text& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return "cannot create " + TextFromPath(path);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  // Checking after close also catches errors that only show when the buffer is flushed.
  if (!out) return "could not write " + TextFromPath(path);
  return {};
}

// One label per page, as the viewer and the PDF show them; empty when the book has none that
// fit its pages.
std::vector<Text> PageLabels(const ReaderBook& book) {
  // A label list whose length differs from the page list is dropped whole rather than applied to
  // the wrong pages; LabelOf then gives empty for every page.
  if (book.pageLabels.size() != book.pages.size()) return {};
  std::vector<Text> labels;
  labels.reserve(book.pageLabels.size());
  for (const Text& label : book.pageLabels) labels.push_back(CapTitle(ValidUtf8(label)));
  return labels;
}

// The parts the viewer lists: those that begin on a page of the book (a part past its end
// goes with the parts inside it, as in the PDF's outline, and no deeper than that goes), their
// titles capped like the book's own.
std::vector<ReaderPart> ViewerContents(const std::vector<ReaderPart>& parts, std::size_t pageCount,
                                       int level = 0) {
  // The same 16-level limit as the PDF's outline, so the viewer and the outline agree on depth.
  constexpr int kMostLevels = 16;
  std::vector<ReaderPart> listed;
  if (level >= kMostLevels) return listed;
  for (const ReaderPart& part : parts) {
    // Skipping a part also skips its children, since they are only reached through it.
    if (part.page >= pageCount) continue;
    listed.push_back({CapTitle(ValidUtf8(part.title)), part.page,
                      ViewerContents(part.parts, pageCount, level + 1)});
  }
  return listed;
}

PageProblem PageProblemOf(image::JpegProblem problem) {
  switch (problem) {
    case image::JpegProblem::kEmpty:
      return PageProblem::kEmpty;
    case image::JpegProblem::kNotJpeg:
      return PageProblem::kNotJpeg;
    case image::JpegProblem::kBroken:
      return PageProblem::kBrokenJpeg;
    case image::JpegProblem::kUnsupported:
      return PageProblem::kUnsupportedJpeg;
    case image::JpegProblem::kTruncated:
      return PageProblem::kTruncated;
    // kUnreadable and any value outside the listed cases both map to kUnreadable.
    case image::JpegProblem::kUnreadable:
      break;
  }
  return PageProblem::kUnreadable;
}

bool IsWebp(const fs::path& file) {
  std::array<char, 12> head{};
  std::ifstream in(file, std::ios::binary);
  in.read(head.data(), head.size());
  // Only the bytes actually read are passed on, so a short or unopenable file gives a shorter
  // view, down to empty.
  return image::LooksLikeWebp(std::string_view(head.data(), static_cast<std::size_t>(in.gcount())));
}

Text LabelOf(const std::vector<Text>& labels, std::size_t index) {
  return index < labels.size() ? labels[index] : Text();
}

void WritePdfFile(const ReaderBook& book, const Text& title, const std::vector<PageFile>& files,
                  const std::vector<Text>& labels, const CancelToken* cancel,
                  ReaderReport& report) {
  std::vector<PdfPage> usable;
  // One buffer is reused for every page's header probe instead of being allocated per page.
  std::vector<char> scratch;  // one for every page's headers
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (Stopped(cancel, report)) return;
    const PageFile& f = files[i];
    if (f.problem) {
      report.leftOutOfPdf.push_back({f.name, *f.problem, f.detail});
      continue;
    }
    const image::JpegProbe probe = image::ProbeJpegFile(f.path, f.size, scratch);
    // The WebP test runs only when the probe says the file is not a JPEG, so damaged JPEGs keep
    // their own problem.
    if (probe.problem == image::JpegProblem::kNotJpeg && IsWebp(f.path)) {
      // The PDF carries JPEG only: the page goes in as one made from it.
      Text detail;
      if (const std::optional<image::JpegInfo> info = image::ProbeWebp(f.path, detail)) {
        usable.push_back(
            {f.path, f.size, static_cast<int>(i + 1), *info, LabelOf(labels, i), true});
        ++report.convertedForPdf;
      } else {
        report.leftOutOfPdf.push_back({f.name, PageProblem::kNotJpeg, detail});
      }
      continue;
    }
    if (probe.problem) {
      report.leftOutOfPdf.push_back({f.name, PageProblemOf(*probe.problem), probe.detail});
      continue;
    }
    usable.push_back({f.path, f.size, static_cast<int>(i + 1), probe.info, LabelOf(labels, i)});
  }
  // With no usable page, no temporary file is created and only the error is recorded.
  if (usable.empty()) {
    report.errors.push_back({kPdfFileName, ReaderFileProblem::kNoUsablePage,
                             "no page can go into a PDF; none was written"});
    return;
  }
  WriteThroughTemporary(book.folder, kPdfFileName, cancel, report, [&](const fs::path& tmp) {
    // paged is passed through as an optional, so an unset layout stays unset in the PDF.
    return WritePdf(tmp, title, usable, cancel, {book.rightToLeft, book.paged}, book.contents,
                    book.about);
  });
}

void WriteCbzFile(const ReaderBook& book, const Text& title, const std::vector<PageFile>& files,
                  const CancelToken* cancel, ReaderReport& report) {
  std::vector<CbzEntry> entries;
  // The name width follows the full page count, not the kept entries, so names stay aligned with
  // page positions.
  const int count = static_cast<int>(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (Stopped(cancel, report)) return;
    const PageFile& f = files[i];
    if (f.problem) {
      report.leftOutOfCbz.push_back({f.name, *f.problem, f.detail});
      continue;
    }
    // Empty files are refused before any attempt to open them.
    if (f.size == 0) {
      report.leftOutOfCbz.push_back({f.name, PageProblem::kEmpty, "empty file"});
      continue;
    }
    std::array<char, kImageHeadBytes> head{};
    std::ifstream in(f.path, std::ios::binary);
    in.read(head.data(), head.size());
    // A read of zero bytes counts as unreadable, like a stream error.
    if (in.bad() || in.gcount() <= 0) {
      report.leftOutOfCbz.push_back({f.name, PageProblem::kUnreadable, "cannot read the file"});
      continue;
    }
    if (!LooksLikeImage(std::string_view(head.data(), static_cast<std::size_t>(in.gcount())))) {
      report.leftOutOfCbz.push_back({f.name, PageProblem::kNotImage, "not a picture file"});
      continue;
    }
    entries.push_back({f.path, CbzEntryName(static_cast<int>(i + 1), count, f.name)});
  }
  if (entries.empty()) {
    report.errors.push_back({kCbzFileName, ReaderFileProblem::kNoUsablePage,
                             "no page can go into the archive; none was written"});
    return;
  }
  WriteThroughTemporary(book.folder, kCbzFileName, cancel, report, [&](const fs::path& tmp) {
    return WriteCbz(tmp, title, entries, cancel, book.rightToLeft, book.about, book.directionSaid);
  });
}

}  // namespace

std::optional<ReaderFormats> ParseReaderFormats(const Text& list) {
  // All formats start off; an empty list, or one of only commas, yields all false rather than an
  // error.
  ReaderFormats formats{false, false, false};
  for (const Text& piece : SplitText(list, ',')) {
    const Text word = Lower(Trim(piece));
    if (word == "html") formats.html = true;
    else if (word == "pdf") formats.pdf = true;
    else if (word == "cbz") formats.cbz = true;
    else if (!word.empty()) return std::nullopt;
  }
  return formats;
}

ReaderReport WriteReader(const ReaderBook& book, const ReaderFormats& formats,
                         const CancelToken* cancel) {
  ReaderReport report;
  Text title = ValidUtf8(book.title);
  // The folder's name stands in for an empty title, and is itself made valid UTF-8 before capping.
  if (title.empty()) title = ValidUtf8(TextFromPath(book.folder.filename()));
  title = CapTitle(title);
  const std::vector<Text> labels = PageLabels(book);

  std::vector<PageFile> files;
  files.reserve(book.pages.size());
  for (const Text& name : book.pages) {
    // A cancel during the lookups returns before any file is written.
    if (Stopped(cancel, report)) return report;
    files.push_back(Look(book.folder, name));
    // A name refused for leaving the folder is also reported as missing here, since Look marks it
    // kMissing.
    if (files.back().problem == PageProblem::kMissing) report.missingPages.push_back(name);
  }

  if (formats.html && !Stopped(cancel, report)) {
    std::vector<ViewerPage> viewerPages;
    viewerPages.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      viewerPages.push_back({files[i].name, files[i].problem.has_value(), LabelOf(labels, i)});
    }
    // book.paged == false holds only when paged is set and false; an unset value gives false here.
    const Text html = MakeViewerHtml(title, viewerPages, {book.rightToLeft, book.paged == false},
                                     {ViewerContents(book.contents, files.size()), book.about});
    WriteThroughTemporary(book.folder, kViewerFileName, cancel, report,
                          [&](const fs::path& tmp) { return WriteTextFile(tmp, html); });
  }
  // The files are written in order HTML, PDF, CBZ, and each is skipped once a cancel has been
  // seen.
  if (formats.pdf && !Stopped(cancel, report)) {
    WritePdfFile(book, title, files, labels, cancel, report);
  }
  if (formats.cbz && !Stopped(cancel, report)) WriteCbzFile(book, title, files, cancel, report);
  return report;
}

}  // namespace bf
