#include "app/DroppedLink.h"

namespace bf {

Text DroppedLink(const Text& dropped) {
  constexpr const char* kBlanks = " \t\r\v\f";
  std::size_t start = 0;
  while (start < dropped.size()) {
    std::size_t end = dropped.find('\n', start);
    if (end == Text::npos) end = dropped.size();
    const std::size_t first = dropped.find_first_not_of(kBlanks, start);
    if (first != Text::npos && first < end && dropped[first] != '#') {
      const std::size_t last = dropped.find_last_not_of(kBlanks, end - 1);
      return dropped.substr(first, last - first + 1);
    }
    start = end + 1;
  }
  return {};
}

}  // namespace bf
