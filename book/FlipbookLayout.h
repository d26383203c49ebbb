#pragma once
// The page-flipping book: its start page, then the six fixed files (the page list among
// them), then every page image the page list names, all from the base URL into a book folder
// named after pieces 4 and 5 of the address.

#include "book/BookLayout.h"
#include "book/BookPlan.h"

namespace bf {

class FlipbookLayout : public BookLayout {
 public:
  // The book of one address, white space around it dropped; `choice` picks its pages (its
  // size is the pages' own).
  explicit FlipbookLayout(const Text& address, PageChoice choice = {});
  // The address read twice, once for the base URL and once for the folder name; the start
  // page is the first read until SetStartPage.
  FlipbookLayout(const Text& baseUrlRead, const Text& folderRead);

  // The start page's address, when it is read apart from the plan's.
  void SetStartPage(const Text& address);

  const BookPlan& Plan() const override { return m_plan; }
  BookIdentity Identity() const override { return {m_plan.baseUrl, {}}; }
  std::vector<Text> Subfolders() const override;
  Text BookPage() const override { return m_startPage; }
  std::optional<StageStatus> NextStatus() const override;
  Stage NextStage(const Text& bookFolder, const StageOutcome& previous) override;

 private:
  BookPlan m_plan;
  Text m_startPage;
  PageChoice m_choice;
  int m_stagesGiven = 0;
};

// Why a page name of the page list is not fetched, or kNone when it may be: it would leave
// the book folder, or it holds a control character (which no server's file name needs, and
// which would act on a terminal).
FileRefusal PageNameRefusal(const Text& name);

}  // namespace bf
