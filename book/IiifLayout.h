#pragma once
// A book published as a IIIF Presentation manifest: the folder named from the manifest's
// label; then what each page's image server says of the image (its info.json, kept in a
// hidden folder), and the page images, pages/0001.jpg ... in canvas order, each asked for at
// the size the server allows (IiifImageChoice), or joined from its tiles. The manifest itself
// is fetched and read before the layout exists (a folder is named only once it is known to be
// a manifest).

#include <cstddef>
#include <optional>
#include <vector>

#include "book/BookLayout.h"
#include "book/IiifManifest.h"

namespace bf {

// The manifest as the fetch keeps it in the book folder.
inline constexpr const char* kManifestName = "manifest.json";
// What the image servers said of each image, and the tiles of pages not yet joined, each
// page's in a folder of its own.
inline constexpr const char* kImageInfoFolder = ".bookfetch-info";
inline constexpr const char* kTilesFolder = ".bookfetch-tiles";
// The language a label is shown in when it has no "none" value.
inline constexpr const char* kLabelLanguage = "zh";

// An address of a IIIF manifest: its path (query and fragment aside) ends in ".json", or its
// last segment is "manifest", in any letter case. Every other address is a flipbook's.
bool IsIiifAddress(const Text& address);

// The local names of the manifest's pages, in order: "pages/" + the page's number among them
// (as many digits as the count needs, at least four) + an extension from the image's type.
std::vector<Text> IiifPageNames(const IiifManifest& manifest);

class IiifLayout : public BookLayout {
 public:
  IiifLayout(const Text& manifestUrl, IiifManifest manifest, PageChoice choice = {});

  // The pages the choice names; its problem says when it names none (nothing is fetched).
  const ChosenPages& Chosen() const { return m_chosen; }

  const BookPlan& Plan() const override { return m_plan; }
  BookIdentity Identity() const override {
    return {m_manifestUrl, m_manifest.id, BookKind::kIiif};
  }
  std::vector<Text> Subfolders() const override { return {"pages"}; }
  // Image servers are asked as from the page that shows the manifest's book.
  Text BookPage() const override { return m_manifestUrl; }
  std::optional<StageStatus> NextStatus() const override;
  Stage NextStage(const Text& bookFolder, const StageOutcome& previous) override;

 private:
  Stage ImageInfoStage() const;
  Stage PageStage(const Text& bookFolder, const StageOutcome& previous) const;

  Text m_manifestUrl;
  IiifManifest m_manifest;
  PageChoice m_choice;
  ChosenPages m_chosen;
  BookPlan m_plan;
  bool m_needsInfo = false;  // a page asked for comes through an image service
  int m_given = 0;           // stages given: the image servers' descriptions, then the pages
};

}  // namespace bf
