/*
 * Turns an HTML5 flipbook export into a single stage of page downloads. The constructor takes the
 * start page's title when the export names none, and plans the local folder name from that title,
 * or else from the export folder's last path segment. NextStatus reports kPages only until
 * NextStage has run once; the m_given flag then makes both report nothing. NextStage pairs each
 * page file with its name from Html5PageNames, in the same order.
 */
#include "book/Html5ExportLayout.h"

#include <algorithm>
#include <string>
#include <utility>

#include "book/IiifManifest.h"
#include "http/Url.h"

namespace bf {

namespace {

// Only the last segment counts, with any query or fragment removed and lower-cased. A missing or
// unknown extension gives "jpg", and "jpeg" becomes "jpg". For example, "P1.JPEG?v=2" gives "jpg"
// and "scan.png" gives "png".
Text Extension(const Text& name) {
  Text path = AsciiLowerCase(name.substr(0, name.find_first_of("?#")));
  // When there is no slash, npos + 1 wraps to 0, so the whole path is kept.
  path = path.substr(path.find_last_of('/') + 1);
  const std::size_t dot = path.find_last_of('.');
  if (dot == Text::npos) return "jpg";
  const Text type = path.substr(dot + 1);
  if (type == "jpeg") return "jpg";
  for (const char* known : {"jpg", "png", "gif", "webp"}) {
    if (type == known) return type;
  }
  return "jpg";
}

// The last folder of the export's address, for a book without a title.
Text FolderNameOf(const Text& folderUrl) {
  Text path = folderUrl;
  while (!path.empty() && path.back() == '/') path.pop_back();
  return IiifFallbackName(path);
}

}  // namespace

std::vector<Text> Html5PageNames(const Html5Export& book) {
  std::vector<Text> names;
  names.reserve(book.pages.size());
  for (std::size_t i = 0; i < book.pages.size(); ++i) {
    // Pages are numbered from 1. The total count sets the zero padding.
    names.push_back(NumberedPageName(i + 1, book.pages.size(), Extension(book.pages[i])));
  }
  return names;
}

Html5ExportLayout::Html5ExportLayout(const Text& bookFolderUrl, const Text& startPage,
                                     Html5Export book, const Text& pageTitle)
    : m_folderUrl(bookFolderUrl), m_startPage(startPage), m_book(std::move(book)) {
  if (m_book.title.empty()) m_book.title = pageTitle;
  m_plan.baseUrl = m_folderUrl;
  m_plan.folderName = IiifFolderName(m_book.title, FolderNameOf(m_folderUrl));
}

std::optional<StageStatus> Html5ExportLayout::NextStatus() const {
  if (m_given) return std::nullopt;
  return StageStatus::kPages;
}

Stage Html5ExportLayout::NextStage(const Text&, const StageOutcome&) {
  Stage stage;
  if (m_given) return stage;
  m_given = true;
  const std::vector<Text> names = Html5PageNames(m_book);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Text& file = m_book.pages[i];
    // Each page is fetched from the large path, resolved against the export folder.
    StageFile page{names[i], ResolveReference(m_folderUrl, m_book.largePath + file), true, true};
    // A name from the script that leads away from the web is no page.
    if (!ParseUrl(page.url) || !HasWebScheme(page.url)) {
      // A refused page keeps its slot and name, so the numbering of the other pages stays the
      // same.
      page.refusal = FileRefusal::kAddressCleared;
      page.url.clear();
    } else if (m_book.normalPath != m_book.largePath) {
      page.fallbackUrl = ResolveReference(m_folderUrl, m_book.normalPath + file);
    }
    page.addressBound = true;
    stage.files.push_back(std::move(page));
  }
  // This matches the single folder that Subfolders announces.
  stage.placedFolder = "pages";
  return stage;
}

}  // namespace bf
