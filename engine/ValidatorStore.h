#pragma once
// The validators each file of a book came with (ETag, Last-Modified), kept in a small state
// file in the book folder so that a later run can ask for a file only if it changed.

#include <map>
#include <mutex>

#include "base/Text.h"

namespace bf {

inline constexpr const char* kStateFileName = ".bookfetch-state";

struct Validators {
  Text etag;
  Text lastModified;
};

class ValidatorStore {
 public:
  // Reads the state file of `bookFolder`; a missing or damaged file gives an empty store.
  explicit ValidatorStore(Text bookFolder);

  // By the file's name below the book folder. Safe from any thread.
  bool Find(const Text& name, Validators& out) const;
  void Set(const Text& name, const Validators& validators);
  void Forget(const Text& name);

  // Writes the state file when something changed: a new file that takes the old one's name,
  // so a reader never sees half of it.
  bool Save();

 private:
  Text m_path;
  mutable std::mutex m_mutex;
  std::map<Text, Validators> m_entries;
  bool m_changed = false;
};

}  // namespace bf
