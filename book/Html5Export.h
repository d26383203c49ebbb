#pragma once
// A page-flipping book exported as HTML5: a folder whose script `javascript/config.js` (or
// `mobile/javascript/config.js`) assigns `bookConfig`, and perhaps a page array to a variable
// named `…_pages`. The script is read as data (book/JsLiteral), never run; this names the
// book's pages and how it reads. Bytes only.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/Text.h"

namespace bf {

// The configuration as the fetch keeps it in the book folder.
inline constexpr const char* kHtml5ConfigName = "config.js";
// More pages than any book has are refused, as for manifests.
inline constexpr std::size_t kHtml5MaxPages = 100000;

enum class Html5ExportProblem {
  kNone,
  kNotConfig,       // no bookConfig in the script
  kEncryptedPages,  // the page list is an encrypted string, not a list
  kPassword,        // the book asks for a password
  kNoPages,         // neither a page list nor a page count
  kTooManyPages,
};

struct Html5Export {
  Text title;  // meta.title; empty when none
  // Below the book's folder, as the script writes them ("files/large/").
  Text largePath;
  Text normalPath;
  // The page files, in order: the page list's names, else "1.jpg" … "N.jpg".
  std::vector<Text> pages;
  bool rightToLeft = false;
};

struct Html5ExportRead {
  Html5ExportProblem problem = Html5ExportProblem::kNone;
  Html5Export book;
};

Html5ExportRead ReadHtml5Export(std::string_view script);

// The book's folder on the server from the address of its config.js: the folder that holds
// "javascript/" (or "mobile/javascript/"), ending in "/".
Text Html5BookFolder(const Text& configUrl);

}  // namespace bf
