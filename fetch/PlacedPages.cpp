#include "fetch/PlacedPages.h"

#include <algorithm>
#include <filesystem>
#include <map>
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

}  // namespace

std::vector<RemovedPage> SettlePlacedPages(const Text& bookFolder, const Stage& stage,
                                           ValidatorStore& validators) {
  std::vector<RemovedPage> removed;
  if (stage.placedFolder.empty()) return removed;
  const Text prefix = stage.placedFolder + "/";
  const auto local = [&](const Text& name) { return bookFolder + "/" + name; };

  std::map<Text, Text> wanted;     // name -> address
  std::map<Text, Text> nameOfUrl;  // address -> the first name that wants it
  for (const StageFile& file : stage.files) {
    if (!file.addressBound || file.refusal != FileRefusal::kNone) continue;
    wanted.emplace(file.name, file.url);
    nameOfUrl.emplace(file.url, file.name);
  }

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
    if (url.empty() ? !wanted.count(name) : !nameOfUrl.count(url)) removed.push_back({name, url});
  };
  const auto holdsRightly = [&](const Text& name) {
    const auto it = held.find(name);
    return it != held.end() && !it->second.url.empty() && wanted.count(name) &&
           wanted.at(name) == it->second.url && IsFile(local(name));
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
    const auto to = nameOfUrl.find(entry.url);
    if (to == nameOfUrl.end() || holdsRightly(to->second) || !targets.insert(to->second).second) {
      continue;
    }
    moves.push_back({name, to->second, prefix + ".moving-" + std::to_string(moves.size()), entry});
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
