// libFuzzer target for the IIIF manifest reader (its streaming JSON walk and the repair of
// lone surrogate escapes included) and the folder-name rule. Beyond "no crash":
// every page is fetched from an http(s) address, a refusal says why, and a folder name made
// from the title (or from the raw input) keeps every rule of a name safe on Windows and Linux.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/Utf8.h"
#include "book/IiifManifest.h"
#include "http/Url.h"

using namespace bf;

namespace {

void Require(bool holds) {
  if (!holds) std::abort();
}

bool IsDeviceStem(std::string_view stem) {
  std::string lower;
  for (char c : stem) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char* name : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (lower == name) return true;
  }
  if (lower.size() == 4 && (lower.rfind("com", 0) == 0 || lower.rfind("lpt", 0) == 0) &&
      lower[3] >= '0' && lower[3] <= '9') {
    return true;
  }
  return false;
}

void CheckFolderName(const Text& name) {
  Require(!name.empty() && name != "." && name != "..");
  Require(IsValidUtf8(name));
  std::u32string points;
  Require(DecodeUtf8(name, points));
  Require(points.size() <= kFolderNameCodePoints && name.size() <= kFolderNameBytes);
  for (char32_t c : points) {
    Require(!IsControlCodePoint(c));
    Require(c >= 0x80 ||
            std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) == std::string_view::npos);
  }
  Require(name.back() != '.' && name.back() != ' ' && name.front() != ' ');
  std::string_view stem = std::string_view(name).substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  Require(!IsDeviceStem(stem));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const IiifManifestRead read =
      ReadIiifManifest(bytes, "http://127.0.0.1:8080/iiif/book1/manifest.json", "en");
  if (read.error != IiifManifestError::kNone) {
    Require(!read.detail.empty());
  } else {
    for (const IiifPage& page : read.manifest.pages) {
      Require(page.imageUrl.rfind("http://", 0) == 0 || page.imageUrl.rfind("https://", 0) == 0);
      Require(ParseUrl(page.imageUrl).has_value());
      Require(page.requestWidth >= 0 && page.requestHeight >= 0);
    }
    Require(read.manifest.pages.size() + read.manifest.skipped.size() <= kIiifMaxCanvases);
    CheckFolderName(IiifFolderName(read.manifest.title, IiifFallbackName(Text(bytes))));
  }
  // The raw bytes, split in two, as a title and a fallback.
  const std::size_t half = size / 2;
  CheckFolderName(IiifFolderName(Text(bytes.substr(0, half)), Text(bytes.substr(half))));
  CheckFolderName(IiifFolderName("", IiifFallbackName(Text(bytes))));
  const Text numbered = NumberedFolderName(IiifFolderName(Text(bytes.substr(0, half)), "f"), 2);
  Require(numbered.size() <= kFolderNameBytes && IsValidUtf8(numbered));
  return 0;
}
