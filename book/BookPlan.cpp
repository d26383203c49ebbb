/*
 * Turns a flipbook address into a BookPlan, and a page list's bytes into the page image names to
 * fetch. PlanBook takes the base URL from a pattern match on one read of the address and the
 * folder name from the slash-separated pieces of the other, then records the first problem it
 * finds. PageListText picks an encoding from a byte-order mark, from zero bytes around "<?", or
 * from an XML declaration, and yields UTF-8 text. PageNames then runs the page-list pattern over
 * that text, which is how the flipbook layout reads the page list it saved.
 */
#include "book/BookPlan.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/Charset.h"
#include "base/Utf8.h"
#include "book/FileChecks.h"
#include "http/Url.h"
#include "regex/RegexMatcher.h"

namespace bf {

BookPlan PlanBook(const Text& baseUrlRead, const Text& folderRead) {
  BookPlan plan;
  RegexMatcher matcher;
  matcher.Create(kBaseUrlPattern, baseUrlRead);
  // The first match's text; the checks below report an empty one as kNoBaseUrl.
  plan.baseUrl = matcher.MatchText(1);
  const std::vector<Text> pieces = SplitText(folderRead, '/');
  plan.folderName = pieces.size() >= 5 ? pieces[3] + pieces[4] : Text();

  // Without a host or a book folder the files would go nowhere useful, or to the root of
  // the file system.
  if (baseUrlRead.empty()) {
    // The checks run in order and only the first one that fails is recorded: an empty address
    // reports kEmpty, not kNoScheme as well.
    plan.problem = AddressProblem::kEmpty;
  } else if (baseUrlRead.find("://") == Text::npos) {
    plan.problem = AddressProblem::kNoScheme;
  } else if (pieces.size() < 5) {
    plan.problem = AddressProblem::kTooShort;
  } else if (plan.baseUrl.empty()) {
    plan.problem = AddressProblem::kNoBaseUrl;
  } else if (plan.folderName.empty()) {
    plan.problem = AddressProblem::kNoBookFolder;
  } else if (!IsPlainRelativePath(plan.folderName) || HasControlCharacter(plan.folderName)) {
    // The two pieces are joined without a slash, so pieces "." and "." make "..", which this
    // refuses along with a backslash, a colon or a control character.
    plan.problem = AddressProblem::kBookFolderNotPlain;
  } else if (const AddressProblem web = WebAddressProblem(baseUrlRead);
             web != AddressProblem::kNone) {
    plan.problem = web;
  } else if (baseUrlRead.rfind(plan.baseUrl, 0) != 0) {
    // The base-URL rule would find "https://…" behind anything; the requests must not.
    plan.problem = AddressProblem::kNotWebAddress;
  }
  return plan;
}

namespace {

enum class Encoding { kAsIs, kUtf16Le, kUtf16Be, kGbk, kBig5 };

// Each byte goes through unsigned char so tolower never sees the negative value a non-ASCII byte
// would give.
Text Lower(std::string_view text) {
  Text out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The encoding an XML declaration names, read from bytes that may still be UTF-16.
std::optional<Encoding> DeclaredEncoding(std::string_view head) {
  Text ascii;
  // Zero bytes are dropped so a UTF-16 declaration, with a zero after each ASCII letter, reads as
  // plain ASCII; only the first 400 bytes are looked at.
  for (char c : head.substr(0, 400)) {
    if (c != '\0') ascii += c;
  }
  ascii = Lower(ascii);
  const std::size_t at = ascii.find("encoding");
  // The text must open with "<?xml"; without that start, an "encoding" found anywhere counts as no
  // declaration.
  if (ascii.rfind("<?xml", 0) != 0 || at == Text::npos) return std::nullopt;
  const std::size_t open = ascii.find_first_of("\"'", at);
  if (open == Text::npos) return std::nullopt;
  // The closing quote must be the same character as the opening one, so encoding="gbk' yields no
  // name.
  const std::size_t close = ascii.find(ascii[open], open + 1);
  if (close == Text::npos) return std::nullopt;
  const Text name = ascii.substr(open + 1, close - open - 1);
  if (name == "gbk" || name == "gb2312" || name == "gb18030" || name == "cp936" ||
      name == "x-gbk" || name == "euc-cn") {
    return Encoding::kGbk;
  }
  if (name == "big5" || name == "big5-hkscs" || name == "cp950") return Encoding::kBig5;
  // A bare "utf-16" is read little-endian.
  if (name == "utf-16" || name == "utf-16le") return Encoding::kUtf16Le;
  if (name == "utf-16be") return Encoding::kUtf16Be;
  // Any other name, UTF-8 among them, leaves the bytes as they are.
  return Encoding::kAsIs;
}

Text FromUtf16(std::string_view bytes, bool bigEndian) {
  Text out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<std::uint32_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
  };
  // A trailing odd byte is dropped, because the loop needs both bytes of a unit.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t c = unit(i);
    // A high surrogate joins the next unit when that one is a low surrogate: D83D then DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both units are consumed.
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
      const std::uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace

Text PageListText(const Bytes& raw) {
  std::string_view bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
  Encoding encoding = Encoding::kAsIs;
  // A byte-order mark decides first and is removed. Without one, "<?" written with zero bytes
  // shows UTF-16 and its byte order, and only after that is an XML declaration read.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    bytes.remove_prefix(2);
    encoding = Encoding::kUtf16Le;
  } else if (bytes.starts_with("\xFE\xFF")) {
    bytes.remove_prefix(2);
    encoding = Encoding::kUtf16Be;
  } else if (bytes.starts_with(std::string_view("<\0?\0", 4))) {
    encoding = Encoding::kUtf16Le;
  } else if (bytes.starts_with(std::string_view("\0<\0?", 4))) {
    encoding = Encoding::kUtf16Be;
  } else if (const std::optional<Encoding> declared = DeclaredEncoding(bytes)) {
    encoding = *declared;
  }
  Text text;
  switch (encoding) {
    case Encoding::kAsIs:
      text = Text(bytes);
      break;
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be:
      text = FromUtf16(bytes, encoding == Encoding::kUtf16Be);
      break;
    case Encoding::kGbk:
      text = ConvertToUtf8(bytes, Charset::Gbk);
      break;
    case Encoding::kBig5:
      text = ConvertToUtf8(bytes, Charset::Big5);
      break;
  }
  std::replace(text.begin(), text.end(), '\0', '\n');
  return text;
}

std::vector<Text> PageNames(const Text& pageList) {
  RegexMatcher matcher;
  matcher.Create(kPageListPattern, pageList);
  const int count = matcher.Count();
  std::vector<Text> names;
  names.reserve(static_cast<std::size_t>(count));
  // Match numbers run from 1 to Count, so the names keep the list's order, and a name listed twice
  // comes twice.
  for (int i = 1; i <= count; ++i) names.push_back(matcher.MatchText(i));
  return names;
}

}  // namespace bf
