#include "book/FlipbookLayout.h"

#include <algorithm>
#include <utility>

#include "base/Path.h"
#include "base/Utf8.h"
#include "book/FileChecks.h"

namespace bf {

FlipbookLayout::FlipbookLayout(const Text& address, PageChoice choice)
    : FlipbookLayout(TrimAddress(address), TrimAddress(address)) {
  m_choice = std::move(choice);
}

FlipbookLayout::FlipbookLayout(const Text& baseUrlRead, const Text& folderRead)
    : m_plan(PlanBook(TrimAddress(baseUrlRead), TrimAddress(folderRead))),
      m_startPage(TrimAddress(baseUrlRead)) {}

void FlipbookLayout::SetStartPage(const Text& address) { m_startPage = TrimAddress(address); }

std::vector<Text> FlipbookLayout::Subfolders() const {
  return std::vector<Text>(kBookSubfolders.begin(), kBookSubfolders.end());
}

std::optional<StageStatus> FlipbookLayout::NextStatus() const {
  switch (m_stagesGiven) {
    case 0:
      return StageStatus::kSupportFiles;
    case 1:
      return StageStatus::kPages;
    default:
      return std::nullopt;
  }
}

Stage FlipbookLayout::NextStage(const Text& bookFolder, const StageOutcome& previous) {
  Stage stage;
  const int given = m_stagesGiven++;
  if (given == 0) {
    // The start page and the fixed files first: the page list must be whole before it is
    // read. A browser showing the book names its start page when it asks for the book's
    // files; servers that guard their images refuse requests without it.
    StageFile start{kStartPageName, m_startPage};
    if (!IsCleanWebAddress(m_startPage)) start.refusal = FileRefusal::kAddressCleared;
    // A start page that is not there means a wrong address: the book's other files would
    // only fail after it.
    start.essential = true;
    stage.files.push_back(start);
    for (const BookFile& file : kFixedFiles) {
      stage.files.push_back({file.name, m_plan.baseUrl + file.name, false, true});
    }
    return stage;
  }
  if (given != 1) return stage;

  const std::vector<Text> pages =
      PageNames(PageListText(ReadWholeFile(bookFolder + "/" + kPageListName).value_or(Bytes())));
  // A list that arrived but names no page (an error page sent with 200, say) is no book.
  const bool listFailed =
      std::find(previous.failed.begin(), previous.failed.end(), Text(kPageListName)) !=
      previous.failed.end();
  if (pages.empty() && !listFailed && !previous.stopped) {
    stage.findings.push_back({kPageListName, m_plan.baseUrl + kPageListName, false, false,
                              FileRefusal::kNoPagesInList});
  }
  std::vector<bool> chosen(pages.size(), true);
  if (m_choice.range && !pages.empty()) {
    ChosenPages picked = ChoosePages(*m_choice.range, pages.size(), {});
    if (picked.problem != PageRangeProblem::kNone) {
      stage.rangeProblem = picked.problem;
      stage.rangeDetail = picked.detail;
      stage.bookPages = pages.size();
      return stage;
    }
    chosen = std::move(picked.chosen);
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const Text& name = pages[i];
    const FileRefusal refusal = PageNameRefusal(name);
    StageFile file{name, refusal == FileRefusal::kNone ? m_plan.baseUrl + name : Text(), true, true,
                   refusal};
    file.outsideRange = !chosen[i];
    stage.files.push_back(std::move(file));
  }
  return stage;
}

FileRefusal PageNameRefusal(const Text& name) {
  if (!IsPlainRelativePath(name)) return FileRefusal::kNameLeavesFolder;
  if (HasControlCharacter(name)) return FileRefusal::kNameHasControl;
  return FileRefusal::kNone;
}

}  // namespace bf
