#pragma once
// The validators each file of a book came with (ETag, Last-Modified), and the address it came
// from, kept in a small state file in the book folder so that a later run can ask for a file
// only if it changed, and knows which file a name holds.

#include <map>
#include <mutex>

#include "base/Text.h"

namespace bf {

inline constexpr const char* kStateFileName = ".bookfetch-state";

struct Validators {
  Text etag;
  Text lastModified;
  Text url;  // the address asked for (before redirects); empty in a state file of old
};

class ValidatorStore {
 public:
  // Reads the state file of `bookFolder`; a missing or damaged file gives an empty store.
  explicit ValidatorStore(Text bookFolder);

  // By the file's name below the book folder. Safe from any thread.
  bool Find(const Text& name, Validators& out) const;
  // An entry with an address is kept even without validators: it says what the file is.
  void Set(const Text& name, const Validators& validators);
  void Forget(const Text& name);
  // The name `from` now holds is `to`'s (a file that moved).
  void Move(const Text& from, const Text& to);
  // Every entry, by name.
  std::map<Text, Validators> Entries() const;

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
