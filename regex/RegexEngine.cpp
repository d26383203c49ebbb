#include "regex/RegexEngine.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "regex/RegexMatchList.h"
#include "base/Utf8.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace bf {

static_assert(std::is_same_v<PCRE2_SIZE, std::size_t>);
static_assert(PCRE2_UNSET == RegexMatchList::kUnset);

namespace {

// Bounds on one search, so that a pathological pattern or line fails in bounded time and
// memory instead of running for hours; the figures leave ordinary page lists far below.
constexpr std::uint32_t kMatchLimit = 100'000'000;
constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

// Bytes of the character that starts at offset; the subject is valid UTF-8 when utf.
std::size_t CharLength(std::string_view subject, std::size_t offset, bool utf) {
  std::size_t length = 1;
  if (utf) {
    while (offset + length < subject.size() &&
           IsUtf8Continuation(static_cast<unsigned char>(subject[offset + length]))) {
      ++length;
    }
  }
  return length;
}

std::size_t CountChars(std::string_view subject, std::size_t from, std::size_t to, bool utf) {
  if (!utf) return to - from;
  std::size_t count = 0;
  for (std::size_t i = from; i < to; ++i) {
    count += !IsUtf8Continuation(static_cast<unsigned char>(subject[i]));
  }
  return count;
}

// $$, $&, $`, $' and $n / $nn as ECMAScript's GetSubstitution reads them; anything else,
// a group number beyond the pattern's groups included, stays as written.
void AppendReplacement(Text& out, std::string_view source, std::string_view replacement,
                       const std::size_t* ovector, int groupCount) {
  const auto group = [&](int number) -> std::string_view {
    const std::size_t start = ovector[2 * number];
    const std::size_t end = ovector[2 * number + 1];
    if (start == PCRE2_UNSET || end == PCRE2_UNSET || end <= start) return {};
    return source.substr(start, end - start);
  };
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    if (c != '$' || i + 1 == replacement.size()) {
      out += c;
      continue;
    }
    const char next = replacement[i + 1];
    if (next == '$') {
      out += '$';
      ++i;
    } else if (next == '&') {
      out += group(0);
      ++i;
    } else if (next == '`') {
      out += source.substr(0, std::min(ovector[0], source.size()));
      ++i;
    } else if (next == '\'') {
      out += source.substr(std::min(ovector[1], source.size()));
      ++i;
    } else if (isDigit(next)) {
      const int one = next - '0';
      if (i + 2 < replacement.size() && isDigit(replacement[i + 2])) {
        const int two = one * 10 + (replacement[i + 2] - '0');
        if (two >= 1 && two <= groupCount) {
          out += group(two);
          i += 2;
          continue;
        }
      }
      if (one >= 1 && one <= groupCount) {
        out += group(one);
        ++i;
      } else {
        out += c;
      }
    } else {
      out += c;
    }
  }
}

}  // namespace

class RegexEngine::Program {
 public:
  static std::unique_ptr<Program> Compile(const Text& pattern, std::uint32_t options, bool utf) {
    pcre2_compile_context* compileContext = pcre2_compile_context_create(nullptr);
    if (compileContext == nullptr) return nullptr;
    // Only a line feed ends a line: "." takes a carriage return like any other character.
    pcre2_set_newline(compileContext, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     options, &error, &errorOffset, compileContext);
    pcre2_compile_context_free(compileContext);
    if (code == nullptr) return nullptr;
    // Without JIT support the interpreter runs the same pattern, only slower.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    auto program = std::unique_ptr<Program>(new (std::nothrow) Program(code, utf));
    if (program == nullptr) {
      pcre2_code_free(code);
      return nullptr;
    }
    if (program->m_context == nullptr) return nullptr;
    return program;
  }

  ~Program() {
    pcre2_match_context_free(m_context);
    pcre2_jit_stack_free(m_jitStack);
    pcre2_code_free(m_code);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Utf() const { return m_utf; }

  int GroupCount() const {
    std::uint32_t count = 0;
    pcre2_pattern_info(m_code, PCRE2_INFO_CAPTURECOUNT, &count);
    return static_cast<int>(count);
  }

  // Calls onMatch with the offsets of each match, left to right; false when a search
  // failed (a limit was hit), in which case the matches reported so far mean nothing.
  template <typename OnMatch>
  bool Scan(std::string_view subject, bool global, OnMatch onMatch) const {
    pcre2_match_data* matchData = pcre2_match_data_create_from_pattern(m_code, nullptr);
    if (matchData == nullptr) return false;
    const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    // The subject was checked once before; PCRE2 need not check it on every search.
    const std::uint32_t options = m_utf ? PCRE2_NO_UTF_CHECK : 0;
    bool ok = true;
    std::size_t start = 0;
    while (start <= subject.size()) {
      const int rc =
          pcre2_match(m_code, text, subject.size(), start, options, matchData, m_context);
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc < 0) {
        ok = false;
        break;
      }
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData);
      onMatch(ovector);
      if (!global) break;
      std::size_t next = ovector[1];
      if (next <= ovector[0] || next <= start) {
        // An empty match: the next search starts one character further on, never in place.
        const std::size_t from = std::max(next, start);
        if (from >= subject.size()) break;
        next = from + CharLength(subject, from, m_utf);
      }
      start = next;
    }
    pcre2_match_data_free(matchData);
    return ok;
  }

 private:
  Program(pcre2_code* code, bool utf) : m_code(code), m_utf(utf) {
    m_context = pcre2_match_context_create(nullptr);
    if (m_context == nullptr) return;
    pcre2_set_match_limit(m_context, kMatchLimit);
    pcre2_set_heap_limit(m_context, kHeapLimitKiB);
    m_jitStack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    if (m_jitStack != nullptr) pcre2_jit_stack_assign(m_context, nullptr, m_jitStack);
  }

  pcre2_code* m_code;
  bool m_utf;
  pcre2_match_context* m_context = nullptr;
  pcre2_jit_stack* m_jitStack = nullptr;
};

bool RegexEngine::JitAvailable() {
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("a.*b"), PCRE2_ZERO_TERMINATED, 0,
                                   &error, &errorOffset, nullptr);
  if (code == nullptr) return false;
  std::size_t jitSize = 0;
  const bool compiled = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0 &&
                        pcre2_pattern_info(code, PCRE2_INFO_JITSIZE, &jitSize) == 0 && jitSize > 0;
  pcre2_code_free(code);
  return compiled;
}

RegexEngine::RegexEngine() = default;
RegexEngine::~RegexEngine() = default;

void RegexEngine::SetIgnoreCase(bool value) {
  m_ignoreCase = value;
  Forget();
}

void RegexEngine::SetMultiline(bool value) {
  m_multiline = value;
  Forget();
}

void RegexEngine::SetGlobal(bool value) { m_global = value; }

void RegexEngine::SetPattern(const Text& value) {
  m_pattern = value;
  Forget();
}

void RegexEngine::Forget() {
  for (int i = 0; i < 2; ++i) {
    m_programs[i].reset();
    m_compileTried[i] = false;
  }
}

const RegexEngine::Program* RegexEngine::ProgramFor(bool utf) {
  const int slot = utf ? 1 : 0;
  if (!m_compileTried[slot]) {
    m_compileTried[slot] = true;
    // ECMAScript leanings: \uhhhh and \xhh escapes, "[]" matches nothing, a reference to
    // a group that took no part matches the empty text, "$" alone means the very end.
    std::uint32_t options =
        PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY;
    if (m_ignoreCase) options |= PCRE2_CASELESS;
    if (m_multiline) options |= PCRE2_MULTILINE;
    // UTF alone gives Unicode case folding; without UCP, \d, \w and \b stay ASCII as in
    // ECMAScript. The pattern was checked to be valid UTF-8 before this is chosen.
    if (utf) options |= PCRE2_UTF | PCRE2_NO_UTF_CHECK;
    m_programs[slot] = Program::Compile(m_pattern, options, utf);
  }
  return m_programs[slot].get();
}

std::shared_ptr<const RegexMatchList> RegexEngine::Execute(const Text& subject) {
  try {
    return Execute(std::make_shared<const Text>(subject));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::shared_ptr<const RegexMatchList> RegexEngine::Execute(std::shared_ptr<const Text> subject) {
  if (!subject) return nullptr;
  try {
    const bool utf = IsValidUtf8(m_pattern) && IsValidUtf8(*subject);
    const Program* program = ProgramFor(utf);
    if (program == nullptr) return nullptr;
    auto list = std::make_shared<RegexMatchList>(std::move(subject), program->GroupCount());
    const std::string_view text = list->Subject();
    // FirstIndex counts characters; count them from the previous match on, not from 0.
    std::size_t countedTo = 0;
    std::size_t chars = 0;
    const bool ok = program->Scan(text, m_global, [&](const std::size_t* ovector) {
      const std::size_t start = std::min(ovector[0], text.size());
      if (start < countedTo) countedTo = chars = 0;
      chars += CountChars(text, countedTo, start, utf);
      countedTo = start;
      list->Add(ovector, chars);
    });
    if (!ok) return nullptr;
    return list;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

Text RegexEngine::Replace(const Text& source, const Text& replacement) {
  try {
    const bool utf = IsValidUtf8(m_pattern) && IsValidUtf8(source);
    const Program* program = ProgramFor(utf);
    if (program == nullptr) return Text();
    const int groupCount = program->GroupCount();
    const std::string_view text = source;
    Text out;
    std::size_t copiedTo = 0;
    const bool ok = program->Scan(text, m_global, [&](const std::size_t* ovector) {
      const std::size_t start = std::min(ovector[0], text.size());
      if (start > copiedTo) out.append(text, copiedTo, start - copiedTo);
      AppendReplacement(out, text, replacement, ovector, groupCount);
      copiedTo = std::max(copiedTo, std::min(ovector[1], text.size()));
    });
    if (!ok) return Text();
    out.append(text, copiedTo);
    return out;
  } catch (const std::bad_alloc&) {
    return Text();
  }
}

}  // namespace bf
