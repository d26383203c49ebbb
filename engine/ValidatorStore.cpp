#include "engine/ValidatorStore.h"

#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>
#include <system_error>

#include "base/Path.h"

namespace bf {

namespace {

// One line per file: name, ETag and Last-Modified separated by tabs. Values holding a tab, a
// line end or a zero byte are not kept (the file is then fetched again as if it had none):
// they could not be stored, or could not be sent back in a request.
constexpr char kSeparator = '\t';
constexpr const char* kHeaderLine = "bookfetch-state 1";

bool Storable(const Text& text) {
  return text.find_first_of(std::string_view("\t\r\n\0", 4)) == Text::npos;
}

}  // namespace

ValidatorStore::ValidatorStore(Text bookFolder)
    : m_path(std::move(bookFolder) + "/" + kStateFileName) {
  std::ifstream in(PathFromText(m_path), std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != kHeaderLine) return;
  while (std::getline(in, line)) {
    const std::size_t first = line.find(kSeparator);
    const std::size_t second =
        first == std::string::npos ? std::string::npos : line.find(kSeparator, first + 1);
    if (second == std::string::npos) continue;
    Validators validators{line.substr(first + 1, second - first - 1), line.substr(second + 1)};
    if (!Storable(validators.etag) || !Storable(validators.lastModified)) {
      // Dropped for good: the next save writes the file without it.
      m_changed = true;
      continue;
    }
    m_entries[line.substr(0, first)] = std::move(validators);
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
      (validators.etag.empty() && validators.lastModified.empty())) {
    Forget(name);
    return;
  }
  std::lock_guard lock(m_mutex);
  Validators& entry = m_entries[name];
  if (entry.etag == validators.etag && entry.lastModified == validators.lastModified) return;
  entry = validators;
  m_changed = true;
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
      out << name << kSeparator << validators.etag << kSeparator << validators.lastModified << '\n';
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
