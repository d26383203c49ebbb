/*
 * Converts between UTF-8 Text and filesystem paths through u8string, so the bytes are read as
 * UTF-8 rather than the native narrow encoding. The file readers and the free-space check all turn
 * their Text paths into paths through PathFromText.
 */
#include "base/Path.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace bf {

std::filesystem::path PathFromText(const Text& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

Text TextFromPath(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return Text(utf8.begin(), utf8.end());
}

Text DisplayPath(const std::filesystem::path& path) {
  std::filesystem::path shown = path;
  // make_preferred changes the path in place, hence the copy.
  return TextFromPath(shown.make_preferred());
}

std::string ReadFileHead(const Text& path, std::size_t count) {
  std::ifstream in(PathFromText(path), std::ios::binary);
  std::string head(count, '\0');
  in.read(head.data(), static_cast<std::streamsize>(count));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

std::optional<Bytes> ReadWholeFile(const Text& path) {
  std::ifstream in(PathFromText(path), std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool NoRoomLeft(const Text& path) {
  // Less than one flush of a transfer: the next write could not have fitted.
  constexpr std::uintmax_t kNearlyFull = 64 * 1024;
  std::error_code error;
  const std::filesystem::space_info space =
      std::filesystem::space(PathFromText(path).parent_path(), error);
  // A failed query reports false; 65535 bytes free counts as full, 65536 does not.
  return !error && space.available < kNearlyFull;
}

}  // namespace bf
