#pragma once
// How one kind of online book is laid out: where the book of an address comes from and goes
// to, and which files make it, stage by stage, each stage read from the files of the one
// before (a start page and a page list, then the pages it names). A layout names files and
// reads the ones fetched; it never fetches. The fetch drivers ask it what to fetch.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/Text.h"
#include "book/BookPlan.h"
#include "book/PageRange.h"

namespace bf {

// What the status line says while a stage runs.
enum class StageStatus {
  kSupportFiles,  // the start page and the files that say what the book holds
  kImageInfo,     // what each image server says of each page's image: each counts as done
  kPages,         // the page images: each one counts as a page done
};

// Why a file of a stage is not asked for.
enum class FileRefusal {
  kNone,
  kAddressCleared,        // its address is no longer a clean web address
  kNameLeavesFolder,      // its name would leave the book folder
  kNameHasControl,        // its name holds a control character
  kNoPagesInList,         // a page list that arrived names no page (a finding, no file)
  kCanvasImageUnusable,   // a manifest's page image has no http(s) address (a finding, no file)
  kCanvasBodyUnreadable,  // a manifest's page paints something that gives no image (a finding)
};

// Something to say about a file that is fetched all the same.
enum class StageNoteKind {
  kSmallerThanCanvas,   // the image asked for is smaller than its page
  kCanvasWithoutImage,  // a page of a manifest has no image: there is nothing to fetch
  kWholeImageForPart,   // the page shows part of an image that is fetched whole
  kServerCapped,        // the server gives the image no larger than width x height
  kTooLargeToJoin,      // its tiles would make a page larger than a JPEG holds
  kImageInfoUnusable,   // the image server's description is of no use (detail): asked as before
};

struct StageNote {
  Text name;
  Text url;
  StageNoteKind kind = StageNoteKind::kSmallerThanCanvas;
  Text detail = {};
  // kServerCapped, kTooLargeToJoin: the size the page comes at, and the image's own.
  std::int64_t width = 0, height = 0, imageWidth = 0, imageHeight = 0;
};

// One tile of a page joined from tiles.
struct StageTile {
  Text name;  // below the book folder
  Text url;
  std::int64_t x = 0, y = 0, width = 0, height = 0;  // its place in the page
};

struct StageFile {
  Text name;  // below the book folder, and the name it is reported under
  Text url;   // empty when refused for its name
  bool image = false;        // must arrive as an image to keep its name
  bool withReferer = false;  // sent with the book's Referer (see BookPage)
  FileRefusal refusal = FileRefusal::kNone;  // set: never asked for
  // The name is a place in the book, not the address: what is held under it counts only when
  // it came from this very address.
  bool addressBound = false;
  // Asked when the address answers 404 (an export's page in its other size); empty: none.
  Text fallbackUrl{};
  // Read by the next stage only (an image server's description of an image): not one of the
  // book's files, neither counted nor reported; what its absence means is that stage's to say.
  bool helper = false;
  // Above 0: the file may be no larger, whatever the run allows.
  std::int64_t maxFileSize = 0;
  // Not among the pages this run fetches: never asked for, and whatever the folder holds under
  // the name stays.
  bool outsideRange = false;
  // The image comes at whatever size its server allows: a copy held from an address that
  // differs only in the size asked for shows the same image, and counts.
  bool anySize = false;
  // Joined from tiles: `url` names the page, the tiles come into `tileFolder` (below the book
  // folder, the page's own) and are joined into a page of width x height.
  std::vector<StageTile> tiles = {};
  Text tileFolder = {};
  std::int64_t width = 0, height = 0;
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
  // The folder whose files this stage names by place (empty: none, names are addresses).
  // Before the stage runs, files held there are settled against it: one that holds another
  // address's image moves to the name that now shows it, or goes.
  Text placedFolder;
  // The folder holding the tile folders of pages joined from tiles (empty: none).
  Text tilesFolder;
  // The pages asked for name none of the book's (detail: the label at fault, bookPages: the
  // pages it has): the run ends.
  PageRangeProblem rangeProblem = PageRangeProblem::kNone;
  Text rangeDetail;
  std::size_t bookPages = 0;
};

// What became of the files of the stage before.
struct StageOutcome {
  std::vector<Text> failed;  // names refused or not arrived
  bool stopped = false;      // the run is being stopped: a missing file is no failure
  std::vector<Text> reasons = {};  // why each of `failed` failed, for people
};

// What a run asks of a book beyond the layout's own: which pages, and how large.
struct PageChoice {
  std::optional<PageRange> range;  // none: every page
  std::int64_t longestSide = 0;  // at most this many pixels on a page's longer side; 0: the largest
};

// Which book a folder holds, so that another book of the same name gets a folder of its own.
enum class BookKind { kFlipbook, kIiif, kHtml5Export };

struct BookIdentity {
  Text address;  // where the book comes from: a flipbook's base URL, the manifest's address,
                 // an export's folder
  Text id;       // the manifest's own id; empty for the others
  BookKind kind = BookKind::kFlipbook;
};

class BookLayout {
 public:
  virtual ~BookLayout() = default;

  // Where the files come from and the book folder's name, or why the address names no book.
  virtual const BookPlan& Plan() const = 0;
  virtual BookIdentity Identity() const = 0;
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
