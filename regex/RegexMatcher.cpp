#include "regex/RegexMatcher.h"

#include <climits>
#include <new>
#include <optional>
#include <string_view>

#include "regex/RegexEngine.h"
#include "regex/RegexMatch.h"
#include "regex/RegexMatchList.h"
#include "base/Utf8.h"

namespace bf {

namespace {

// Stands for one double quote in a pattern, where a quote is awkward to write.
constexpr std::string_view kQuotePlaceholder = "#引号";

// Bytes from offset to the next place a search may start: a whole UTF-8 character when
// the bytes there form one, else a single byte. 0 when a lead byte is cut off by the end.
std::size_t SearchStep(std::string_view text, std::size_t offset) {
  const auto lead = static_cast<unsigned char>(text[offset]);
  const std::size_t length = Utf8SequenceLength(lead);
  if (length <= 1) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    if (offset + i >= text.size()) return 0;
    if (!IsUtf8Continuation(static_cast<unsigned char>(text[offset + i]))) return 1;
  }
  return length;
}

Text ReplacePlaceholders(std::string_view pattern) {
  Text out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    if (pattern.substr(i, kQuotePlaceholder.size()) == kQuotePlaceholder) {
      out += '"';
      i += kQuotePlaceholder.size();
      continue;
    }
    std::size_t step = SearchStep(pattern, i);
    if (step == 0) step = pattern.size() - i;
    out.append(pattern, i, step);
    i += step;
  }
  return out;
}

bool SameByte(char a, char b, bool ignoreCase) {
  if (a == b) return true;
  if (!ignoreCase) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return lower(a) == lower(b);
}

// 1-based position of needle in text at or after the 0-based byte offset start, or -1.
// An empty needle is found at position 1 whenever the searched part is not empty.
long long FindText(std::string_view text, std::string_view needle, std::size_t start,
                   bool ignoreCase) {
  if (start >= text.size()) return -1;
  if (needle.empty()) return 1;
  std::size_t offset = start;
  while (offset < text.size()) {
    if (text.size() - offset >= needle.size()) {
      bool equal = true;
      for (std::size_t i = 0; equal && i < needle.size(); ++i) {
        equal = SameByte(text[offset + i], needle[i], ignoreCase);
      }
      if (equal) return static_cast<long long>(offset) + 1;
    } else {
      return -1;
    }
    const std::size_t step = SearchStep(text, offset);
    if (step == 0) return -1;
    offset += step;
  }
  return -1;
}

int ToPosition(long long found) {
  if (found == -1) return -2;
  return found - 1 > INT_MAX ? INT_MAX : static_cast<int>(found - 1);
}

}  // namespace

RegexMatcher::RegexMatcher() = default;
RegexMatcher::~RegexMatcher() = default;
RegexMatcher::RegexMatcher(const RegexMatcher& other) = default;
RegexMatcher& RegexMatcher::operator=(const RegexMatcher& other) = default;

const Text& RegexMatcher::SubjectText() const {
  static const Text empty;
  return m_subjectText ? *m_subjectText : empty;
}

bool RegexMatcher::Create(const Text& pattern, const Text& subject, bool caseSensitive,
                          bool multiline, bool global, bool quotePlaceholder) {
  m_engine.reset();
  m_matchList.reset();
  try {
    m_engine = std::make_shared<RegexEngine>();
    m_engine->SetIgnoreCase(!caseSensitive);
    m_engine->SetMultiline(multiline);
    m_engine->SetGlobal(global);
    m_engine->SetPattern(quotePlaceholder ? ReplacePlaceholders(pattern) : pattern);
    m_subjectText = std::make_shared<const Text>(subject);
    m_matchList = m_engine->Execute(m_subjectText);
  } catch (const std::bad_alloc&) {
    m_matchList.reset();
    m_subjectText.reset();
  }
  return m_matchList != nullptr;
}

Text RegexMatcher::GetPattern() const { return m_engine ? m_engine->Pattern() : Text(); }

Text RegexMatcher::Replace(const Text& replacement) const {
  return m_engine ? m_engine->Replace(SubjectText(), replacement) : Text();
}

int RegexMatcher::Count() const { return m_matchList ? m_matchList->Count() : 0; }

Text RegexMatcher::MatchText(int index) const {
  if (!m_matchList || index < 1) return Text();
  const auto match = m_matchList->Item(index - 1);
  return match ? match->Value() : Text();
}

Text RegexMatcher::MatchText(int index, int& position) const {
  std::optional<RegexMatch> match;
  if (m_matchList && index >= 1) match = m_matchList->Item(index - 1);
  Text text = match ? match->Value() : Text();
  // The search starts where the match really begins in bytes; for text made of
  // single-byte characters that is FirstIndex itself.
  const std::size_t start = match ? match->ByteIndex() : 0;
  const bool ignoreCase = m_engine && m_engine->IgnoreCase();
  position = ToPosition(FindText(SubjectText(), text, start, ignoreCase));
  return text;
}

Text RegexMatcher::SubMatchText(int index, int subIndex) const {
  if (!m_matchList || index < 1 || subIndex < 1) return Text();
  const auto match = m_matchList->Item(index - 1);
  if (!match) return Text();
  return match->SubMatches().Item(subIndex - 1).value_or(Text());
}

Text RegexMatcher::SubMatchText(int index, int subIndex, int& position) const {
  std::optional<RegexMatch> match;
  if (m_matchList && index >= 1) match = m_matchList->Item(index - 1);
  Text text;
  if (match && subIndex >= 1) text = match->SubMatches().Item(subIndex - 1).value_or(Text());
  const std::size_t start = match ? match->ByteIndex() : 0;
  const bool ignoreCase = m_engine && m_engine->IgnoreCase();
  position = ToPosition(FindText(SubjectText(), text, start, ignoreCase));
  return text;
}

int RegexMatcher::SubMatchCount() const {
  if (!m_matchList) return 0;
  const auto match = m_matchList->Item(0);
  return match ? match->SubMatches().Count() : 0;
}

}  // namespace bf
