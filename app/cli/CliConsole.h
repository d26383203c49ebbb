#pragma once
// Where the command line writes: lines, and on a terminal one progress line kept below them,
// redrawn in place and cut to the terminal's width so it never wraps. Lines may come from any
// thread (the trace writes from the engine's).

#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

#include "base/Text.h"

namespace bf {

class CliConsole {
 public:
  // terminal: the progress line is redrawn in place; width: the terminal's columns now (0:
  // unknown, taken as 80).
  CliConsole(std::ostream& out, bool terminal, std::function<int()> width);

  bool Terminal() const { return m_terminal; }
  // A line of its own, above the progress line.
  void Line(const Text& text);
  // Lines kept together, whatever other threads write meanwhile.
  void Lines(const std::vector<Text>& lines);
  // Replaces the progress line (a terminal's only; elsewhere it is a plain line).
  void Progress(const Text& text);
  // The progress line stays as it is and what follows starts below it.
  void EndProgress();

 private:
  void ClearLocked();
  void DrawLocked();

  std::mutex m_mutex;
  std::ostream& m_out;
  const bool m_terminal;
  const std::function<int()> m_width;
  Text m_progress;  // on the screen, without its line end; empty when none is
};

// The columns a text takes on a terminal: two for a wide (East Asian) character, none for a
// combining one.
int DisplayWidth(const Text& text);
// The text cut to at most `columns` columns, between characters.
Text CutToWidth(const Text& text, int columns);

}  // namespace bf
