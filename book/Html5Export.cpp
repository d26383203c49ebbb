/*
 * Reads an HTML5 flipbook export's configuration script as a list of assignments and turns them
 * into the book's pages, image folders, reading direction and title, or into a problem.
 * ReadHtml5Export first walks every assignment: it merges the bookConfig members into one object
 * and notes a meta title, a page array or an encrypted page string. It then settles problems in
 * order (no config, encrypted pages, a password), fills in defaults, and names the pages from the
 * array or from a page count. Html5BookFolder gives the server folder that the config script sits
 * below.
 */
#include "book/Html5Export.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "book/JsLiteral.h"
#include "book/JsonWalker.h"

namespace bf {

namespace {

bool EndsWith(const Text& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// With no dot, npos + 1 wraps to 0 and the whole target is kept: "window.b_pages" and "b_pages"
// both give "b_pages".
Text LastName(const Text& target) { return target.substr(target.find_last_of('.') + 1); }

// A text or a number as the scripts write either.
Text TextOf(const Json& value) {
  if (value.is_string()) return value.get<Text>();
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // A fractional number, null, an array or an object gives empty text.
  return {};
}

std::int64_t CountOf(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // A fractional count is floored, so 12.7 counts 12.
  if (value.is_number_float()) return static_cast<std::int64_t>(std::floor(value.get<double>()));
  if (value.is_string()) {
    const Text text = value.get<Text>();
    // Only strings of one to nine digits are read, so stoll neither throws nor overflows; "12a" or
    // "-3" count 0.
    if (!text.empty() && text.size() < 10 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::stoll(text);
    }
  }
  return 0;
}

// The values a book's protection takes when it has none; any other asks for a password.
bool IsOpen(const Text& security) {
  const Text value = AsciiLowerCase(security);
  // Compared lower-cased, so "None" and "FALSE" count as open too.
  return value.empty() || value == "0" || value == "1" || value == "none" || value == "no" ||
         value == "false";
}

// A page of the list: {"n": ["name.jpg", …], …}; its first name is the page's image.
Text PageName(const Json& page) {
  // A page written as a bare string is its own name. Any other shape without a string "n" gives an
  // empty name, which the reader drops.
  if (page.is_string()) return page.get<Text>();
  if (!page.is_object()) return {};
  const auto names = page.find("n");
  if (names == page.end()) return {};
  if (names->is_string()) return names->get<Text>();
  if (names->is_array() && !names->empty() && names->front().is_string()) {
    return names->front().get<Text>();
  }
  return {};
}

}  // namespace

Html5ExportRead ReadHtml5Export(std::string_view script) {
  Html5ExportRead read;
  Json config = Json::object();
  bool found = false;
  const Json* pageList = nullptr;
  bool encrypted = false;
  Text metaTitle;
  const std::vector<js::Assignment> assignments = js::Assignments(script);
  for (const js::Assignment& assignment : assignments) {
    const Text& target = assignment.target;
    const Json& value = assignment.value;
    // The members of a whole-object assignment go into one config, and a later assignment replaces
    // an earlier key.
    if (target == "bookConfig" && value.is_object()) {
      for (const auto& [key, member] : value.items()) config[key] = member;
      found = true;
    } else if (target.rfind("bookConfig.", 0) == 0 && target.find('.', 11) == Text::npos) {
      config[target.substr(11)] = value;
      found = true;
    } else if ((target == "bookConfig.meta.title" || target == "meta.title") && value.is_string()) {
      metaTitle = value.get<Text>();
    } else if (target == "meta" && value.is_object() && value.contains("title")) {
      metaTitle = TextOf(value["title"]);
    } else if (EndsWith(LastName(target), "_pages")) {
      if (value.is_array()) {
        // The pointer refers into `assignments`, which lives until the function returns.
        pageList = &value;
        encrypted = false;
      } else if (value.is_string() && !value.get<Text>().empty()) {
        encrypted = true;
      }
    }
  }
  if (!found && !pageList) {
    // With neither a config nor a page array, an encrypted page string is the more telling
    // finding.
    read.problem = encrypted ? Html5ExportProblem::kEncryptedPages : Html5ExportProblem::kNotConfig;
    return read;
  }
  if (encrypted && !pageList) {
    read.problem = Html5ExportProblem::kEncryptedPages;
    return read;
  }
  if (config.contains("securityType") && !IsOpen(TextOf(config["securityType"]))) {
    read.problem = Html5ExportProblem::kPassword;
    return read;
  }

  Html5Export& book = read.book;
  const auto text = [&](const char* key) {
    return config.contains(key) ? TextOf(config[key]) : Text();
  };
  book.largePath = text("largePath");
  book.normalPath = text("normalPath");
  // Each folder falls back on the other, and both fall back on "files/large/". A script naming
  // only normalPath "files/mobile" gets "files/mobile/" for both once the slash below is added.
  if (book.largePath.empty()) book.largePath = book.normalPath;
  if (book.largePath.empty()) book.largePath = "files/large/";
  if (book.normalPath.empty()) book.normalPath = book.largePath;
  for (Text* path : {&book.largePath, &book.normalPath}) {
    if (!path->empty() && path->back() != '/') *path += '/';
  }
  const Text direction = AsciiLowerCase(text("RightToLeft"));
  book.rightToLeft = direction == "yes" || direction == "true";
  // A title assigned directly wins over one inside the config's meta object.
  if (metaTitle.empty() && config.contains("meta") && config["meta"].is_object() &&
      config["meta"].contains("title")) {
    metaTitle = TextOf(config["meta"]["title"]);
  }
  book.title = metaTitle;

  if (pageList) {
    // The array's size is checked before any entry is read. Entries that yield no name are
    // skipped, so an array of only such entries ends as kNoPages.
    if (pageList->size() > kHtml5MaxPages) {
      read.problem = Html5ExportProblem::kTooManyPages;
      return read;
    }
    for (const Json& page : *pageList) {
      Text name = PageName(page);
      if (!name.empty()) book.pages.push_back(std::move(name));
    }
  } else {
    // Without a page array the pages are numbered: totalPageCount "3" gives 1.jpg, 2.jpg and
    // 3.jpg, and a missing, zero or negative count gives none.
    const std::int64_t count = config.contains("totalPageCount") ? CountOf(config["totalPageCount"]) : 0;
    if (count > static_cast<std::int64_t>(kHtml5MaxPages)) {
      read.problem = Html5ExportProblem::kTooManyPages;
      return read;
    }
    for (std::int64_t n = 1; n <= count; ++n) book.pages.push_back(std::to_string(n) + ".jpg");
  }
  if (book.pages.empty()) read.problem = Html5ExportProblem::kNoPages;
  return read;
}

Text Html5BookFolder(const Text& configUrl) {
  // The query and fragment go first, so a slash inside them cannot move the cut.
  Text folder = configUrl.substr(0, configUrl.find_first_of("?#"));
  // With no slash at all, npos + 1 is 0 and the folder is empty.
  folder = folder.substr(0, folder.find_last_of('/') + 1);  // …/javascript/
  for (const char* tail : {"mobile/javascript/", "javascript/"}) {
    if (EndsWith(AsciiLowerCase(folder), tail)) {
      return folder.substr(0, folder.size() - std::char_traits<char>::length(tail));
    }
  }
  return folder;
}

}  // namespace bf
