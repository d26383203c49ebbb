#pragma once
// How one kind of online book is laid out: where the book of an address comes from and goes
// to, and which files make it, stage by stage, each stage read from the files of the one
// before (a start page and a page list, then the pages it names). A layout names files and
// reads the ones fetched; it never fetches. The fetch drivers ask it what to fetch.

#include <optional>
#include <vector>

#include "base/Text.h"
#include "book/BookPlan.h"

namespace bf {

// What the status line says while a stage runs.
enum class StageStatus {
  kSupportFiles,  // the start page and the files that say what the book holds
  kPages,         // the page images: each one counts as a page done
};

// Why a file of a stage is not asked for.
enum class FileRefusal {
  kNone,
  kAddressCleared,    // its address is no longer a clean web address
  kNameLeavesFolder,  // its name would leave the book folder
  kNameHasControl,    // its name holds a control character
  kNoPagesInList,     // a page list that arrived names no page (a finding, no file)
  kCanvasImageUnusable,  // a manifest's page image has no http(s) address (a finding, no file)
};

// Something to say about a file that is fetched all the same.
enum class StageNoteKind {
  kSmallerThanCanvas,    // the image asked for is smaller than its page
  kCanvasWithoutImage,   // a page of a manifest has no image: there is nothing to fetch
};

struct StageNote {
  Text name;
  Text url;
  StageNoteKind kind = StageNoteKind::kSmallerThanCanvas;
};

struct StageFile {
  Text name;  // below the book folder, and the name it is reported under
  Text url;   // empty when refused for its name
  bool image = false;        // must arrive as an image to keep its name
  bool withReferer = false;  // sent with the book's Referer (see BookPage)
  FileRefusal refusal = FileRefusal::kNone;  // set: never asked for
  // The address names no book without it (the start page): asked for before the rest of its
  // stage, and when it does not arrive nothing more is.
  bool essential = false;
};

struct Stage {
  // In the order they are asked for and reported; a name may come twice.
  std::vector<StageFile> files;
  // Failures found in reading the files of the stage before: no request and no file, they
  // are reported before this stage's files.
  std::vector<StageFile> findings;
  std::vector<StageNote> notes;
};

// What became of the files of the stage before.
struct StageOutcome {
  std::vector<Text> failed;  // names refused or not arrived
  bool stopped = false;      // the run is being stopped: a missing file is no failure
};

class BookLayout {
 public:
  virtual ~BookLayout() = default;

  // Where the files come from and the book folder's name, or why the address names no book.
  virtual const BookPlan& Plan() const = 0;
  // The subfolders made inside the book folder, in order.
  virtual std::vector<Text> Subfolders() const = 0;
  // The page a browser shows the book on: the Referer of the files that carry one, unless
  // the settings name another.
  virtual Text BookPage() const = 0;
  // The status of the stage NextStage gives next; none once the book is whole.
  virtual std::optional<StageStatus> NextStatus() const = 0;
  // The next stage, from the files in bookFolder and what became of the stage before.
  virtual Stage NextStage(const Text& bookFolder, const StageOutcome& previous) = 0;
};

}  // namespace bf
