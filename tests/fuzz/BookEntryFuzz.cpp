// libFuzzer target for what an address and its page are read to show, and for HTML5
// flipbook configurations read as data. Beyond "no crash": every manifest found is an http(s)
// address, a configuration's pages stay within the cap and get safe local names.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "book/BookEntry.h"
#include "book/Html5Export.h"
#include "book/Html5ExportLayout.h"
#include "http/Url.h"

using namespace bf;

namespace {

void Require(bool holds) {
  if (!holds) std::abort();
}

bool IsWeb(const Text& url) { return HasWebScheme(url) && ParseUrl(url).has_value(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const PageFindings page = ReadEntryPage(bytes, "https://127.0.0.1/view/b1?x=1");
  for (const ManifestLink& link : page.manifests) Require(IsWeb(link.url));
  for (const Text& config : page.configScripts) Require(IsWeb(config));

  const EntryByShape entry = EntryOf(Text(bytes));
  if (entry.kind == EntryKind::kManifest) Require(IsWeb(entry.url));

  const Html5ExportRead read = ReadHtml5Export(bytes);
  if (read.problem == Html5ExportProblem::kNone) {
    Require(!read.book.pages.empty() && read.book.pages.size() <= kHtml5MaxPages);
    for (const Text& name : Html5PageNames(read.book)) {
      Require(name.rfind("pages/", 0) == 0 && name.find("..") == Text::npos &&
              name.find('/', 6) == Text::npos);
    }
  }
  return 0;
}
