#pragma once
// JavaScript read as data, never run: the literals a script assigns (objects, arrays, strings,
// numbers, true, false, null, undefined), in the forms scripts write them (unquoted and
// single-quoted keys, trailing commas, comments, hex numbers, template strings without
// substitutions). A value that is no literal (a call, a name, a function) reads as null, and
// the rest of its object still reads. Inside book/ only.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "book/JsonWalker.h"

namespace bf::js {

// Deeper nesting, and more values in all, are refused: a script of pages is shallow.
inline constexpr int kMaxDepth = 64;
inline constexpr std::size_t kMaxValues = 1u << 20;

// The literal that starts at script[at] (white space and comments before it skipped); `at`
// then stands after it. Nothing when none starts there.
std::optional<Json> ReadLiteral(std::string_view script, std::size_t& at);

struct Assignment {
  Text target;  // "bookConfig", "bookConfig.totalPageCount", "window.x_pages"
  Json value;
};

// Every assignment of a literal at the script's top level and inside its blocks, in order:
// "name = …", "var|let|const name = …", "a.b.c = …".
std::vector<Assignment> Assignments(std::string_view script);

}  // namespace bf::js
