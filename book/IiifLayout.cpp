#include "book/IiifLayout.h"

#include <algorithm>
#include <string>
#include <utility>

#include "book/BookPlan.h"

namespace bf {

namespace {

bool EndsWith(const Text& text, const Text& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The file extension a page keeps: from its type, else from its address, else "jpg" (what an
// Image API answers when asked for default.jpg).
Text Extension(const IiifPage& page) {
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
  const std::size_t count = manifest.pages.size();
  const std::size_t digits = std::max<std::size_t>(4, std::to_string(count).size());
  std::vector<Text> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Text number = std::to_string(i + 1);
    number.insert(0, digits - number.size(), '0');
    names.push_back("pages/" + number + "." + Extension(manifest.pages[i]));
  }
  return names;
}

IiifLayout::IiifLayout(const Text& manifestUrl, IiifManifest manifest)
    : m_manifestUrl(manifestUrl), m_manifest(std::move(manifest)) {
  m_plan.baseUrl = m_manifestUrl;
  m_plan.folderName = IiifFolderName(m_manifest.title, IiifFallbackName(m_manifestUrl));
}

std::optional<StageStatus> IiifLayout::NextStatus() const {
  if (m_given) return std::nullopt;
  return StageStatus::kPages;
}

Stage IiifLayout::NextStage(const Text&, const StageOutcome&) {
  Stage stage;
  if (m_given) return stage;
  m_given = true;
  for (const IiifSkippedCanvas& canvas : m_manifest.skipped) {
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
  const std::vector<Text> names = IiifPageNames(m_manifest);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const IiifPage& page = m_manifest.pages[i];
    StageFile file{names[i], page.imageUrl, true, true};
    file.addressBound = true;
    stage.files.push_back(std::move(file));
    if (page.wholeImageForPart) {
      stage.notes.push_back({names[i], page.imageUrl, StageNoteKind::kWholeImageForPart});
    } else if (page.smallerThanCanvas) {
      stage.notes.push_back({names[i], page.imageUrl, StageNoteKind::kSmallerThanCanvas});
    }
  }
  stage.placedFolder = "pages";
  return stage;
}

}  // namespace bf
