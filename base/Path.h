#pragma once
// Paths at the edge of the operating system: Text is UTF-8 everywhere inside, and a path
// made from it must say so (a plain std::string means the ANSI code page on Windows).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/Text.h"

namespace bf {

std::filesystem::path PathFromText(const Text& text);
Text TextFromPath(const std::filesystem::path& path);
// The path as people read it: one kind of separator, the platform's own (a folder given as
// C:\Books and a book folder joined with '/' would otherwise show both on Windows).
Text DisplayPath(const std::filesystem::path& path);

// The first `count` bytes of the file at `path`; fewer when it is shorter, none when it
// cannot be read.
std::string ReadFileHead(const Text& path, std::size_t count);
// The whole file at `path`; none when it cannot be opened.
std::optional<Bytes> ReadWholeFile(const Text& path);

// The file system would refuse this path for a name too long; asked without making anything.
bool NameTooLong(const Text& path);

// The file system holding `path` has (next to) no room left: a write that failed there failed
// for that.
bool NoRoomLeft(const Text& path);

}  // namespace bf
