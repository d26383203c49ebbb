#include "classic/TargetName.h"

#include <string>

namespace bf {

namespace {

// Removes a trailing "(digits)" from `stem`, if there is one.
std::string_view WithoutNumber(std::string_view stem) {
  if (stem.size() < 3 || stem.back() != ')') return stem;
  const std::size_t open = stem.rfind('(');
  if (open == std::string_view::npos || open + 2 == stem.size()) return stem;
  for (std::size_t k = open + 1; k + 1 < stem.size(); ++k) {
    if (stem[k] < '0' || stem[k] > '9') return stem;
  }
  return stem.substr(0, open);
}

}  // namespace

Text NumberedName(const Text& path, int i) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == Text::npos ? 0 : slash + 1;
  const std::string_view name = std::string_view(path).substr(nameStart);
  // A leading dot (".hidden") starts the name, not an extension.
  std::size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  const std::string_view stem = WithoutNumber(name.substr(0, dot));
  Text out = path.substr(0, nameStart);
  out += stem;
  out += '(';
  out += std::to_string(i);
  out += ')';
  out += name.substr(dot);
  return out;
}

}  // namespace bf
