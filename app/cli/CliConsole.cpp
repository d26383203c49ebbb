#include "app/cli/CliConsole.h"

#include <string>
#include <utility>

#include "base/Utf8.h"

namespace bf {

namespace {

constexpr int kUnknownWidth = 80;

// Clears the line the cursor is on, from its start.
constexpr const char* kClearLine = "\r\033[K";

int CharacterWidth(char32_t c) {
  // Combining marks and zero-width characters take no column of their own.
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || c == 0xFEFF) return 0;
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
                    (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
                    (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                    (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

// The length of the UTF-8 sequence at `at` and its character (U+FFFD for a broken one).
std::pair<std::size_t, char32_t> NextCharacter(const Text& text, std::size_t at) {
  std::size_t length = Utf8SequenceLength(static_cast<unsigned char>(text[at]));
  if (length == 0 || at + length > text.size()) length = 1;
  std::u32string decoded;
  if (!DecodeUtf8(std::string_view(text).substr(at, length), decoded) || decoded.size() != 1) {
    return {1, U'\uFFFD'};
  }
  return {length, decoded[0]};
}

}  // namespace

int DisplayWidth(const Text& text) {
  int width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto [length, c] = NextCharacter(text, at);
    width += CharacterWidth(c);
    at += length;
  }
  return width;
}

Text CutToWidth(const Text& text, int columns) {
  int width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto [length, c] = NextCharacter(text, at);
    width += CharacterWidth(c);
    if (width > columns) return text.substr(0, at);
    at += length;
  }
  return text;
}

CliConsole::CliConsole(std::ostream& out, bool terminal, std::function<int()> width)
    : m_out(out), m_terminal(terminal), m_width(std::move(width)) {}

void CliConsole::ClearLocked() {
  if (!m_progress.empty()) m_out << kClearLine;
}

void CliConsole::DrawLocked() {
  if (!m_progress.empty()) m_out << m_progress;
  m_out.flush();
}

void CliConsole::Line(const Text& text) { Lines({text}); }

void CliConsole::Lines(const std::vector<Text>& lines) {
  std::lock_guard lock(m_mutex);
  ClearLocked();
  for (const Text& line : lines) m_out << line << '\n';
  DrawLocked();
}

void CliConsole::Progress(const Text& text) {
  std::lock_guard lock(m_mutex);
  if (!m_terminal) {
    m_out << text << '\n';
    m_out.flush();
    return;
  }
  // One column short of the width: a line that fills the last column wraps on some
  // terminals, and every redraw would then add a line.
  const int width = m_width ? m_width() : 0;
  const Text cut = CutToWidth(text, (width > 1 ? width : kUnknownWidth) - 1);
  if (cut == m_progress) return;
  m_out << kClearLine << cut;
  m_progress = cut;
  m_out.flush();
}

void CliConsole::EndProgress() {
  std::lock_guard lock(m_mutex);
  if (m_progress.empty()) return;
  m_out << '\n';
  m_out.flush();
  m_progress.clear();
}

}  // namespace bf
