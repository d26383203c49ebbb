#include "book/BookPlan.h"

#include "regex/RegexMatcher.h"

namespace bf {

BookPlan PlanBook(const Text& baseUrlRead, const Text& folderRead) {
  BookPlan plan;
  RegexMatcher matcher;
  matcher.Create(kBaseUrlPattern, baseUrlRead);
  plan.baseUrl = matcher.MatchText(1);
  const std::vector<Text> pieces = SplitText(folderRead, '/');
  plan.folderName = pieces.size() >= 5 ? pieces[3] + pieces[4] : Text();

  // Without a host or a book folder the files would go nowhere useful, or to the root of
  // the file system.
  if (baseUrlRead.empty()) {
    plan.problem = AddressProblem::kEmpty;
  } else if (pieces.size() < 5) {
    plan.problem = AddressProblem::kTooShort;
  } else if (plan.baseUrl.empty()) {
    plan.problem = AddressProblem::kNoBaseUrl;
  } else if (plan.folderName.empty()) {
    plan.problem = AddressProblem::kNoBookFolder;
  } else if (!IsPlainRelativePath(plan.folderName)) {
    plan.problem = AddressProblem::kBookFolderNotPlain;
  }
  return plan;
}

std::vector<Text> PageNames(const Text& pageList) {
  RegexMatcher matcher;
  matcher.Create(kPageListPattern, pageList);
  const int count = matcher.Count();
  std::vector<Text> names;
  names.reserve(static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i) names.push_back(matcher.MatchText(i));
  return names;
}

Text TrimAddress(const Text& address) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const std::size_t first = address.find_first_not_of(kSpace);
  if (first == Text::npos) return {};
  const std::size_t last = address.find_last_not_of(kSpace);
  return address.substr(first, last - first + 1);
}

bool LooksLikeImage(std::string_view b) {
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return b.size() >= at + magic.size() && b.substr(at, magic.size()) == magic;
  };
  return starts("\xFF\xD8\xFF") || starts("\x89PNG\r\n\x1A\n") || starts("GIF87a") ||
         starts("GIF89a") || starts("BM") || (starts("RIFF") && starts("WEBP", 8));
}

bool IsPlainRelativePath(const Text& path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\\') != Text::npos || path.find(':') != Text::npos) return false;
  // A trailing "/" would leave an empty last segment.
  if (path.back() == '/') return false;
  for (const Text& segment : SplitText(path, '/')) {
    if (segment.empty() || segment == "." || segment == "..") return false;
  }
  return true;
}

}  // namespace bf
