/*
 * Plans the downloads for a book drawn from an IIIF manifest, as stages handed out one at a time.
 * The constructor settles which pages are chosen and whether any chosen page goes through an Image
 * API service. If one does, the first stage fetches each such service's description once, and the
 * next fetches the pages, reading those descriptions back from the book folder to choose a size or
 * tiles for each page. m_given counts the stages given, and NextStatus reads the next stage from
 * it. A page-range problem yields no stages.
 */
#include "book/IiifLayout.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/Path.h"
#include "book/BookPlan.h"
#include "book/IiifImageChoice.h"

namespace bf {

namespace {

bool EndsWith(const Text& text, const Text& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The file extension a page keeps: from its type, else from its address, else "jpg" (what an
// Image API answers when asked for default.jpg).
Text Extension(const IiifPage& page) {
  // Example: the format "image/png" gives png. With no known format and the address
  // ".../0001.TIFF?x=1", the last segment "0001.tiff" matches no entry in the list and then gives
  // tif.
  const Text format = AsciiLowerCase(page.format);
  if (format == "image/jpeg" || format == "image/jpg") return "jpg";
  if (format == "image/png") return "png";
  if (format == "image/gif") return "gif";
  if (format == "image/webp") return "webp";
  if (format == "image/tiff") return "tif";
  if (format == "image/jp2") return "jp2";
  Text path = page.imageUrl.substr(0, page.imageUrl.find_first_of("?#"));
  path = AsciiLowerCase(path.substr(path.find_last_of('/') + 1));
  for (const char* known : {"png", "gif", "webp", "tif", "jp2"}) {
    if (EndsWith(path, Text(".") + known)) return known;
  }
  if (EndsWith(path, ".tiff")) return "tif";
  return "jpg";
}

// A page whose whole image comes through an Image API service: the service is asked what it
// gives first.
bool ThroughService(const IiifPage& page) {
  // Only whole, unrotated images are asked of the service; a page asking for a region or a
  // rotation keeps its manifest address.
  return !page.serviceUrl.empty() && page.region == "full" && page.rotation == "0";
}

// Where a service's description is kept: named by its address, which the book may share
// between pages and reorder.
Text InfoName(const Text& serviceUrl) {
  // The service address is hashed to 16 hex digits, so a service always maps to the same file
  // across pages and runs, which lets PageStage find what ImageInfoStage fetched.
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const unsigned char c : serviceUrl) {
    hash = (hash ^ c) * 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return Text(kImageInfoFolder) + "/" + hex + ".json";
}

}  // namespace

bool IsIiifAddress(const Text& address) {
  const std::size_t scheme = address.find("://");
  if (scheme == Text::npos) return false;
  const Text rest = address.substr(scheme + 3);
  const std::size_t pathStart = rest.find('/');
  if (pathStart == Text::npos) return false;
  const Text path = AsciiLowerCase(rest.substr(pathStart, rest.find_first_of("?#") - pathStart));
  if (EndsWith(path, ".json")) return true;
  return path.substr(path.find_last_of('/') + 1) == "manifest";
}

std::vector<Text> IiifPageNames(const IiifManifest& manifest) {
  std::vector<Text> names;
  names.reserve(manifest.pages.size());
  // Every page is numbered, chosen or not, so a page's name does not depend on the range.
  for (std::size_t i = 0; i < manifest.pages.size(); ++i) {
    names.push_back(NumberedPageName(i + 1, manifest.pages.size(), Extension(manifest.pages[i])));
  }
  return names;
}

IiifLayout::IiifLayout(const Text& manifestUrl, IiifManifest manifest, PageChoice choice)
    : m_manifestUrl(manifestUrl), m_manifest(std::move(manifest)), m_choice(std::move(choice)) {
  m_plan.baseUrl = m_manifestUrl;
  m_plan.folderName = IiifFolderName(m_manifest.title, IiifFallbackName(m_manifestUrl));
  // With a range, ChoosePages may record a problem, which NextStatus turns into no stages at all.
  if (m_choice.range) {
    std::vector<Text> labels;
    for (const IiifPage& page : m_manifest.pages) labels.push_back(page.label);
    m_chosen = ChoosePages(*m_choice.range, m_manifest.pages.size(), labels);
  } else {
    m_chosen.chosen.assign(m_manifest.pages.size(), true);
  }
  for (std::size_t i = 0; i < m_manifest.pages.size(); ++i) {
    // When at least one chosen page goes through a service, the description stage is added.
    m_needsInfo = m_needsInfo || (m_chosen.chosen[i] && ThroughService(m_manifest.pages[i]));
  }
}

std::optional<StageStatus> IiifLayout::NextStatus() const {
  if (m_chosen.problem != PageRangeProblem::kNone) return std::nullopt;
  // With descriptions needed, m_given 0 gives kImageInfo, 1 gives kPages and 2 gives nothing.
  // Without them, 0 gives kPages and 1 gives nothing.
  const int infoStages = m_needsInfo ? 1 : 0;
  if (m_given < infoStages) return StageStatus::kImageInfo;
  if (m_given == infoStages) return StageStatus::kPages;
  return std::nullopt;
}

Stage IiifLayout::NextStage(const Text& bookFolder, const StageOutcome& previous) {
  const std::optional<StageStatus> status = NextStatus();
  if (!status) return {};
  // The count rises before the stage is built, so the next call moves on.
  ++m_given;
  return *status == StageStatus::kImageInfo ? ImageInfoStage() : PageStage(bookFolder, previous);
}

Stage IiifLayout::ImageInfoStage() const {
  Stage stage;
  std::set<Text> asked;
  for (std::size_t i = 0; i < m_manifest.pages.size(); ++i) {
    const IiifPage& page = m_manifest.pages[i];
    // A service shared by several pages is asked for once, because insert reports a repeat.
    if (!m_chosen.chosen[i] || !ThroughService(page) || !asked.insert(page.serviceUrl).second) {
      continue;
    }
    StageFile file{InfoName(page.serviceUrl), IiifInfoUrl(page.serviceUrl), false, true};
    file.helper = true;
    // A description larger than kIiifMaxImageInfoBytes is not fetched whole.
    file.maxFileSize = static_cast<std::int64_t>(kIiifMaxImageInfoBytes);
    stage.files.push_back(std::move(file));
  }
  return stage;
}

Stage IiifLayout::PageStage(const Text& bookFolder, const StageOutcome& previous) const {
  Stage stage;
  for (const IiifSkippedCanvas& canvas : m_manifest.skipped) {
    // Skipped canvases are numbered from 1 in the reports.
    Text name = "canvas " + std::to_string(canvas.canvasIndex + 1);
    if (!canvas.label.empty()) name += " (" + canvas.label + ")";
    // A canvas with no image at all is the book's own (a blank leaf); one whose image cannot
    // be fetched is a page lost.
    switch (canvas.reason) {
      case IiifSkipReason::kNoImage:
        stage.notes.push_back({name, Text(), StageNoteKind::kCanvasWithoutImage});
        break;
      case IiifSkipReason::kNoUsableImage:
        stage.findings.push_back(
            {name, canvas.detail, false, false, FileRefusal::kCanvasImageUnusable});
        break;
      case IiifSkipReason::kUnreadableBody:
        stage.findings.push_back(
            {name, canvas.detail, false, false, FileRefusal::kCanvasBodyUnreadable});
        break;
    }
  }
  // What each service said, read once however many pages show its image.
  std::map<Text, IiifImageChoice> choices;
  // Reads the description saved under InfoName, whether it was fetched in this run or kept from an
  // earlier one. When it is absent, the detail is the reason recorded at the same position in
  // previous.reasons as the file's name in previous.failed. Results are cached in a std::map,
  // whose references stay valid as entries are added.
  const auto choiceFor = [&](const Text& serviceUrl) -> const IiifImageChoice& {
    const auto found = choices.find(serviceUrl);
    if (found != choices.end()) return found->second;
    const Text name = InfoName(serviceUrl);
    IiifImageChoice choice;
    // Kept from a run before, it still says what the server serves when asking again failed.
    if (const std::optional<Bytes> info = ReadWholeFile(bookFolder + "/" + name)) {
      choice = ChooseIiifImage(
          std::string_view(reinterpret_cast<const char*>(info->data()), info->size()), serviceUrl,
          m_choice.longestSide);
    } else {
      choice.problem = ImageInfoProblem::kNotFetched;
      const auto failed = std::find(previous.failed.begin(), previous.failed.end(), name);
      // The position check guards against previous.reasons being shorter than previous.failed.
      if (failed != previous.failed.end() &&
          static_cast<std::size_t>(failed - previous.failed.begin()) < previous.reasons.size()) {
        choice.detail =
            previous.reasons[static_cast<std::size_t>(failed - previous.failed.begin())];
      }
    }
    return choices.emplace(serviceUrl, std::move(choice)).first->second;
  };

  const std::vector<Text> names = IiifPageNames(m_manifest);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const IiifPage& page = m_manifest.pages[i];
    StageFile file{names[i], page.imageUrl, true, true};
    file.addressBound = true;
    if (!m_chosen.chosen[i]) {
      // Pages outside the range are still listed, marked as such.
      file.outsideRange = true;
      file.anySize = ThroughService(page);
      stage.files.push_back(std::move(file));
      continue;
    }
    const IiifImageChoice* choice = ThroughService(page) ? &choiceFor(page.serviceUrl) : nullptr;
    // An unusable description falls back to the manifest's own image address, with a note whose
    // detail defaults to "not fetched".
    if (choice != nullptr && choice->problem != ImageInfoProblem::kNone) {
      StageNote note{names[i], IiifInfoUrl(page.serviceUrl), StageNoteKind::kImageInfoUnusable};
      note.detail = choice->detail.empty() ? Text("not fetched") : choice->detail;
      stage.notes.push_back(std::move(note));
      // Asked for as the manifest says; a page held from the same image at another size
      // (from a run that read the description) is as good.
      file.anySize = true;
      choice = nullptr;
    }
    if (choice == nullptr) {
      // Only pages fetched as the manifest names them get these notes.
      if (page.wholeImageForPart) {
        stage.notes.push_back({names[i], page.imageUrl, StageNoteKind::kWholeImageForPart});
      } else if (page.smallerThanCanvas) {
        stage.notes.push_back({names[i], page.imageUrl, StageNoteKind::kSmallerThanCanvas});
      }
      stage.files.push_back(std::move(file));
      continue;
    }
    const IiifImageRequest& request = choice->request;
    file.url = request.url;
    // Tiles go to a folder named after the page file's stem: a name ending in 0007.jpg gives 0007.
    // Each tile file is named by its x-y offset, such as 1024-0.jpg.
    if (request.tiled) {
      Text stem = names[i].substr(names[i].rfind('/') + 1);
      stem = stem.substr(0, stem.find('.'));
      file.tileFolder = Text(kTilesFolder) + "/" + stem;
      file.width = request.width;
      file.height = request.height;
      for (const IiifTile& tile : request.tiles) {
        file.tiles.push_back(
            {file.tileFolder + "/" + std::to_string(tile.x) + "-" + std::to_string(tile.y) + ".jpg",
             tile.url, tile.x, tile.y, tile.width, tile.height});
      }
    }
    // A page gets at most one of these notes. "Smaller than canvas" is checked only when no size
    // was chosen and the canvas size is known.
    if (request.capped || request.tooLargeToJoin) {
      StageNote note{
          names[i], request.url,
          request.tooLargeToJoin ? StageNoteKind::kTooLargeToJoin : StageNoteKind::kServerCapped};
      note.width = request.width;
      note.height = request.height;
      note.imageWidth = request.imageWidth;
      note.imageHeight = request.imageHeight;
      stage.notes.push_back(std::move(note));
    } else if (m_choice.longestSide == 0 && page.areaWidth && page.areaHeight &&
               (request.width < page.areaWidth || request.height < page.areaHeight)) {
      // (A size chosen smaller is no news.)
      stage.notes.push_back({names[i], request.url, StageNoteKind::kSmallerThanCanvas});
    }
    stage.files.push_back(std::move(file));
  }
  stage.placedFolder = "pages";
  stage.tilesFolder = kTilesFolder;
  return stage;
}

}  // namespace bf
