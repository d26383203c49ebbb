/*
 * Asks the operating system whether standard output is a terminal and how many columns it has; a
 * failed size query gives 0.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "app/cli/Terminal.h"

namespace bf {

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int TerminalWidth() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace bf
