#pragma once
// An HTML5 flipbook export as a book: the folder named from its title, its configuration kept
// as config.js, then one stage of pages, pages/0001.jpg … in the export's order, each from the
// large path and, where that has none, the normal one.

#include <optional>
#include <vector>

#include "book/BookLayout.h"
#include "book/Html5Export.h"

namespace bf {

// The local names of the export's pages: "pages/" + the page's place (at least four digits)
// + the extension its file has (jpg when it has none a page keeps).
std::vector<Text> Html5PageNames(const Html5Export& book);

class Html5ExportLayout : public BookLayout {
 public:
  // `bookFolderUrl`: the export's folder on the server, ending in "/"; `startPage`: the page
  // that shows the book (its Referer); `pageTitle`: the start page's <title>, for a book
  // whose configuration names none.
  Html5ExportLayout(const Text& bookFolderUrl, const Text& startPage, Html5Export book,
                    const Text& pageTitle);

  const BookPlan& Plan() const override { return m_plan; }
  BookIdentity Identity() const override { return {m_folderUrl, {}, BookKind::kHtml5Export}; }
  std::vector<Text> Subfolders() const override { return {"pages"}; }
  Text BookPage() const override { return m_startPage; }
  std::optional<StageStatus> NextStatus() const override;
  Stage NextStage(const Text& bookFolder, const StageOutcome& previous) override;

 private:
  Text m_folderUrl;
  Text m_startPage;
  Html5Export m_book;
  BookPlan m_plan;
  bool m_given = false;
};

}  // namespace bf
