#include "fetch/PlacedPages.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "base/Path.h"
#include "engine/ValidatorStore.h"
#include "http/PartialFile.h"

namespace bf {

namespace {

namespace fs = std::filesystem;

void RemoveFile(const Text& path) {
  std::error_code ignored;
  fs::remove(PathFromText(path), ignored);
}

void RemovePartial(const Text& path) {
  RemoveFile(PartialPath(path));
  RemoveFile(PartialPath(path) + ".validator");
}

bool IsFile(const Text& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(PathFromText(path), ec));
}

// A name the book gives a page: digits, then one of the image types a page keeps.
bool IsPageName(const Text& file) {
  const std::size_t dot = file.find('.');
  if (dot == Text::npos || dot < 4) return false;
  if (!std::all_of(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(dot),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const Text type = file.substr(dot + 1);
  for (const char* known : {"jpg", "png", "gif", "webp", "tif", "jp2"}) {
    if (type == known) return true;
  }
  return false;
}

// The page name a file in the folder stands for: itself, or the page its partial file or side
// file belongs to.
Text PageOf(Text file) {
  for (const char* end : {".tmp.validator", ".tmp"}) {
    const std::size_t size = std::char_traits<char>::length(end);
    if (file.size() > size && file.compare(file.size() - size, size, end) == 0) {
      file.resize(file.size() - size);
      break;
    }
  }
  return file;
}

// An Image API address with its size left out ({service}/{region}/*/{rotation}/{quality}):
// two sizes of one image give the same. Any other address as it is.
Text WithoutSize(const Text& url) {
  const Text last = url.substr(url.rfind('/') + 1);
  bool imageApi = false;
  for (const char* quality : {"default.", "color.", "gray.", "bitonal.", "native."}) {
    imageApi = imageApi || last.rfind(quality, 0) == 0;
  }
  if (!imageApi) return url;
  std::size_t cuts[3];
  std::size_t at = url.size();
  for (std::size_t& cut : cuts) {
    if (at == 0 || (at = url.rfind('/', at - 1)) == Text::npos || at == 0) return url;
    cut = at;
  }
  return url.substr(0, cuts[2] + 1) + "*" + url.substr(cuts[1]);
}

// The page a name stands for without its folder and type: "0003" for "pages/0003.jpg".
Text Stem(const Text& name) {
  Text stem = name.substr(name.rfind('/') + 1);
  return stem.substr(0, stem.find('.'));
}

}  // namespace

bool HeldAtAnotherSize(const Text& bookFolder, const StageFile& file,
                       const ValidatorStore& validators) {
  Validators held;
  return file.anySize && validators.Find(file.name, held) && !held.url.empty() &&
         held.url != file.url && WithoutSize(held.url) == WithoutSize(file.url) &&
         IsFile(bookFolder + "/" + file.name);
}

void SettleTileFolders(const Text& bookFolder, const Stage& stage) {
  if (stage.tilesFolder.empty()) return;
  std::set<Text> pages;
  for (const StageFile& file : stage.files) {
    if (file.addressBound) pages.insert(Stem(file.name));
  }
  std::error_code ec;
  std::vector<fs::path> gone;
  for (const fs::directory_entry& item :
       fs::directory_iterator(PathFromText(bookFolder + "/" + stage.tilesFolder), ec)) {
    if (!pages.count(TextFromPath(item.path().filename()))) gone.push_back(item.path());
  }
  for (const fs::path& folder : gone) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

std::vector<RemovedPage> SettlePlacedPages(const Text& bookFolder, const Stage& stage,
                                           ValidatorStore& validators) {
  std::vector<RemovedPage> removed;
  if (stage.placedFolder.empty()) return removed;
  const Text prefix = stage.placedFolder + "/";
  const auto local = [&](const Text& name) { return bookFolder + "/" + name; };

  struct Wanted {
    Text url;
    bool anySize = false;
  };
  std::map<Text, Wanted> wanted;     // name -> address
  std::map<Text, Text> nameOfUrl;    // address -> the first name that wants it
  std::map<Text, Text> nameOfImage;  // the same without the size, of names that take any size
  std::set<Text> images;             // the images the book shows, at any size
  for (const StageFile& file : stage.files) {
    if (!file.addressBound || file.refusal != FileRefusal::kNone) continue;
    wanted.emplace(file.name, Wanted{file.url, file.anySize});
    nameOfUrl.emplace(file.url, file.name);
    if (file.anySize) nameOfImage.emplace(WithoutSize(file.url), file.name);
    images.insert(WithoutSize(file.url));
  }
  // The name that now wants the image an address gave.
  const auto nameFor = [&](const Text& url) -> std::optional<Text> {
    if (const auto it = nameOfUrl.find(url); it != nameOfUrl.end()) return it->second;
    if (const auto it = nameOfImage.find(WithoutSize(url)); it != nameOfImage.end()) {
      return it->second;
    }
    return std::nullopt;
  };

  // What each name holds now.
  std::map<Text, Validators> held;
  for (const auto& [name, entry] : validators.Entries()) {
    if (name.rfind(prefix, 0) == 0) held.emplace(name, entry);
  }
  const std::map<Text, Validators> before = held;
  // A whole page file goes: said when its image is no longer in the book.
  const auto removePage = [&](const Text& name) {
    if (!IsFile(local(name))) return;
    RemoveFile(local(name));
    const auto it = before.find(name);
    const Text url = it == before.end() ? Text() : it->second.url;
    // Said only of an image the book no longer shows: not of one asked for at another size.
    if (url.empty() ? !wanted.count(name) : !images.count(WithoutSize(url))) {
      removed.push_back({name, url});
    }
  };
  const auto holdsRightly = [&](const Text& name) {
    const auto it = held.find(name);
    if (it == held.end() || it->second.url.empty() || !wanted.count(name) || !IsFile(local(name))) {
      return false;
    }
    const Wanted& want = wanted.at(name);
    return want.url == it->second.url ||
           (want.anySize && WithoutSize(want.url) == WithoutSize(it->second.url));
  };

  // Files that show an image the book now puts elsewhere move there; in two steps, so names
  // that swap images (a book reversed) lose nothing.
  struct Move {
    Text from, to, aside;
    Validators entry;
  };
  std::vector<Move> moves;
  std::set<Text> targets;
  for (const auto& [name, entry] : held) {
    if (holdsRightly(name) || entry.url.empty() || !IsFile(local(name))) continue;
    const std::optional<Text> to = nameFor(entry.url);
    if (!to || holdsRightly(*to) || !targets.insert(*to).second) continue;
    moves.push_back({name, *to, prefix + ".moving-" + std::to_string(moves.size()), entry});
  }
  for (Move& move : moves) {
    std::error_code ec;
    fs::rename(PathFromText(local(move.from)), PathFromText(local(move.aside)), ec);
    if (ec) move.aside.clear();
    validators.Forget(move.from);
    held.erase(move.from);
  }
  for (const Move& move : moves) {
    if (move.aside.empty()) continue;
    removePage(move.to);
    RemovePartial(local(move.to));
    std::error_code ec;
    fs::rename(PathFromText(local(move.aside)), PathFromText(local(move.to)), ec);
    if (ec) {
      RemoveFile(local(move.aside));
      continue;
    }
    validators.Set(move.to, move.entry);
    held[move.to] = move.entry;
  }

  // Whatever else the folder holds under a page's name: kept only when it is that page's.
  std::error_code ec;
  std::vector<Text> files;
  for (const fs::directory_entry& item :
       fs::directory_iterator(PathFromText(local(stage.placedFolder)), ec)) {
    std::error_code typeError;
    if (item.is_regular_file(typeError)) files.push_back(TextFromPath(item.path().filename()));
  }
  for (const Text& file : files) {
    const Text page = PageOf(file);
    if (!IsPageName(page)) continue;
    const Text name = prefix + page;
    const bool partial = page != file;
    if (wanted.count(name)) {
      // A partial file is checked against its address when it is continued.
      if (!partial && !holdsRightly(name)) {
        removePage(name);
        validators.Forget(name);
      }
      continue;
    }
    if (partial) {
      RemoveFile(local(prefix + file));
    } else {
      removePage(name);
      validators.Forget(name);
    }
  }
  // Entries of pages whose files are gone.
  for (const auto& [name, entry] : held) {
    if (!wanted.count(name)) validators.Forget(name);
  }
  std::sort(removed.begin(), removed.end(),
            [](const RemovedPage& a, const RemovedPage& b) { return a.name < b.name; });
  return removed;
}

}  // namespace bf
