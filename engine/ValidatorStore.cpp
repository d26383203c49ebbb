#include "engine/ValidatorStore.h"

#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>
#include <system_error>

#include "base/Path.h"

namespace bf {

namespace {

// One line per file: name, ETag, Last-Modified and the address, separated by tabs (the first
// version had no address). Values holding a tab, a line end or a zero byte are not kept (the
// file is then fetched again as if it had none): they could not be stored, or could not be
// sent back in a request.
constexpr char kSeparator = '\t';
constexpr const char* kHeaderLine = "bookfetch-state 2";
constexpr const char* kFirstHeaderLine = "bookfetch-state 1";

bool Storable(const Text& text) {
  return text.find_first_of(std::string_view("\t\r\n\0", 4)) == Text::npos;
}

}  // namespace

ValidatorStore::ValidatorStore(Text bookFolder)
    : m_path(std::move(bookFolder) + "/" + kStateFileName) {
  std::ifstream in(PathFromText(m_path), std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return;
  const bool withAddress = line == kHeaderLine;
  if (!withAddress && line != kFirstHeaderLine) return;
  // An older file is written anew in this version's form.
  m_changed = !withAddress;
  while (std::getline(in, line)) {
    const std::vector<Text> fields = SplitText(line, kSeparator);
    // SplitText gives no last piece for an empty last field.
    if (line.empty() || line.front() == kSeparator || fields.size() < 2) continue;
    Validators validators{fields[1], fields.size() > 2 ? fields[2] : Text(),
                          withAddress && fields.size() > 3 ? fields[3] : Text()};
    if (!Storable(validators.etag) || !Storable(validators.lastModified)) {
      // Dropped for good: the next save writes the file without it.
      m_changed = true;
      continue;
    }
    m_entries[fields[0]] = std::move(validators);
  }
}

bool ValidatorStore::Find(const Text& name, Validators& out) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_entries.find(name);
  if (it == m_entries.end()) return false;
  out = it->second;
  return true;
}

void ValidatorStore::Set(const Text& name, const Validators& validators) {
  if (!Storable(name) || !Storable(validators.etag) || !Storable(validators.lastModified) ||
      !Storable(validators.url) ||
      (validators.etag.empty() && validators.lastModified.empty() && validators.url.empty())) {
    Forget(name);
    return;
  }
  std::lock_guard lock(m_mutex);
  Validators& entry = m_entries[name];
  if (entry.etag == validators.etag && entry.lastModified == validators.lastModified &&
      entry.url == validators.url) {
    return;
  }
  entry = validators;
  m_changed = true;
}

void ValidatorStore::Move(const Text& from, const Text& to) {
  std::lock_guard lock(m_mutex);
  const auto it = m_entries.find(from);
  if (it == m_entries.end()) return;
  Validators moved = std::move(it->second);
  m_entries.erase(it);
  m_entries[to] = std::move(moved);
  m_changed = true;
}

std::map<Text, Validators> ValidatorStore::Entries() const {
  std::lock_guard lock(m_mutex);
  return m_entries;
}

void ValidatorStore::Forget(const Text& name) {
  std::lock_guard lock(m_mutex);
  m_changed = m_entries.erase(name) > 0 || m_changed;
}

bool ValidatorStore::Save() {
  std::lock_guard lock(m_mutex);
  if (!m_changed) return true;
  const Text fresh = m_path + ".new";
  {
    std::ofstream out(PathFromText(fresh), std::ios::binary | std::ios::trunc);
    out << kHeaderLine << '\n';
    for (const auto& [name, validators] : m_entries) {
      out << name << kSeparator << validators.etag << kSeparator << validators.lastModified
          << kSeparator << validators.url << '\n';
    }
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(PathFromText(fresh), PathFromText(m_path), ec);
  if (ec) return false;
  m_changed = false;
  return true;
}

}  // namespace bf
