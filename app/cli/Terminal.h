#pragma once
// Whether standard output is a terminal (progress can then be redrawn on one line), and how
// wide it is.

namespace bf {

bool StdoutIsTerminal();
// The columns of the terminal standard output shows; 0 when it is none or does not say.
int TerminalWidth();

}  // namespace bf
